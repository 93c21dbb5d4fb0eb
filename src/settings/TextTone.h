// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The tone the language-model rewrite aims for. Stored by its raw value, the
// lower-case case name.

#include "core/SharedEnums.h"

#include <QList>
#include <QString>

#include <optional>

namespace tolka {

// Every tone in declaration order.
QList<TextTone> allTextTones();
QString rawValue(TextTone tone);
// Exactly the four raw values, case-sensitive; nothing for any other string.
std::optional<TextTone> textToneFromRawValue(const QString &raw);

} // namespace tolka
