// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Inserts text into the focused application.

#include "core/Failure.h"

#include <QCoroTask>
#include <QString>

namespace tolka {

class TextInsertionError : public Failure {
public:
    enum class Code { AccessibilityNotGranted, EmptyText, NotTaken };

    explicit TextInsertionError(Code code) : Failure(messageFor(code)), m_code(code) { }
    Code code() const { return m_code; }

    static QString messageFor(Code code)
    {
        switch (code) {
        case Code::AccessibilityNotGranted:
            return QStringLiteral(
                "Tolka needs an X display with the XTest extension to insert text into other "
                "apps.");
        case Code::EmptyText:
            return QStringLiteral("Nothing to insert.");
        case Code::NotTaken:
            return QStringLiteral("The text was not pasted. It is in Recent dictations.");
        }
        Q_UNREACHABLE();
    }

private:
    Code m_code;
};

class TextInsertionService {
public:
    virtual ~TextInsertionService() = default;
    // Returns once the focused application has taken the text; throws
    // TextInsertionError, NotTaken when it never asked for it.
    virtual QCoro::Task<> insert(QString text) = 0;
};

} // namespace tolka
