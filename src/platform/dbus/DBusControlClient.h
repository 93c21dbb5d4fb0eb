// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The client side of the control interface, for the thin commands (`tolka
// hotkey press`, `tolka toggle`) and for a second instance asking the first
// to show its window. One blocking call, bounded; it returns once the app
// has handled the call.

#include <QDBusConnection>
#include <QString>

#include <chrono>

namespace tolka {

struct ControlCallResult {
    enum class Status {
        Delivered,
        // No session bus, or nobody owns the name.
        NotRunning,
        // The app is there but the call failed or was not answered in time.
        Failed,
    };
    Status status = Status::NotRunning;
    QString error;
    // The method's answer, for those that give one.
    QString reply;
};

// Calls one method of the running app's control interface ("HotkeyPress",
// "HotkeyRelease", "Toggle", "Activate", "PasteLast", "History"). Never
// starts the app.
ControlCallResult callRunningTolka(const QString &method, QDBusConnection connection = QDBusConnection::sessionBus(),
                                   std::chrono::milliseconds bound = std::chrono::seconds(5));

} // namespace tolka
