// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Enumerations shared across subsystems and exposed to QML. One header,
// because a namespace carries one meta-object.

#include <QObject>

namespace tolka {

Q_NAMESPACE

// The tone the language-model rewrite aims for, in declaration order.
enum class TextTone { Standard, Professional, Friendly, Polite };
Q_ENUM_NS(TextTone)

// A permission's state.
enum class SimpleStatus { NotDetermined, Granted, Denied };
Q_ENUM_NS(SimpleStatus)

} // namespace tolka
