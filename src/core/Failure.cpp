// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/Failure.h"

namespace tolka {

// Rethrows the stored exception so the catch clauses can sort it by type; Failure comes before its
// base std::exception, whose clause would otherwise take it first.
QString userMessage(const std::exception_ptr &error)
{
    if (!error)
        return QStringLiteral("Unknown error");
    try {
        std::rethrow_exception(error);
    } catch (const Failure &failure) {
        return failure.message();
    } catch (const std::exception &exception) {
        return QString::fromUtf8(exception.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

} // namespace tolka
