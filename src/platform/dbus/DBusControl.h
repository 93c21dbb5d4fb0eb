// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Tolka's control interface on the session bus: the name app.tolka.Tolka,
// the object /app/tolka/Tolka, the interface app.tolka.Tolka, with the
// methods HotkeyPress, HotkeyRelease, Toggle, Activate, PasteLast and
// History.
//
// HotkeyPress and HotkeyRelease are the hotkey's edges from outside: a
// compositor's key bindings (sway's bindsym, Hyprland's bind/bindr) or any
// hotkey daemon call them through `tolka hotkey press|release`. They reach
// the hotkey manager through the key source made by makeKeySource(), so the
// same gesture rules apply: a 150 ms hold is push-to-talk, two presses
// within 300 ms start hands-free. Toggle starts or stops a recording as the
// window's main button does; Activate shows the window. PasteLast pastes
// the latest recent dictation into the focused window and answers with why
// it could not ("" once the paste has started); History answers with the
// recent dictations as JSON, newest first. Calls are handled
// on the thread that owns the object (the main thread), and each reply is
// sent once the call has been handled. No method takes an argument: a call
// that carries any, of whatever size, is refused (UnknownMethod) before a
// hook runs, and leaves the connection answering the next call.

#include "hotkey/KeySource.h"

#include <QDBusConnection>
#include <QObject>

#include <functional>
#include <memory>

namespace tolka {

inline constexpr char controlServiceName[] = "app.tolka.Tolka";
inline constexpr char controlObjectPath[] = "/app/tolka/Tolka";
inline constexpr char controlInterfaceName[] = "app.tolka.Tolka";

class DBusControl final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "app.tolka.Tolka")

public:
    struct Registration {
        bool registered = false;
        // Why not, when not registered.
        QString reason;
    };

    explicit DBusControl(QDBusConnection connection = QDBusConnection::sessionBus(), QObject *parent = nullptr);
    ~DBusControl() override;

    // Exports the object and claims the name; done once. Fails without a
    // session bus or when another process owns the name.
    Registration registerOnBus();
    const Registration &registration() const { return m_registration; }

    // The key source that HotkeyPress and HotkeyRelease feed. It works once
    // the control is registered; edges made before the manager started it,
    // or after this object is gone, are dropped.
    std::unique_ptr<KeySource> makeKeySource();

    void setOnToggle(std::function<void()> callback) { m_onToggle = std::move(callback); }
    void setOnActivate(std::function<void()> callback) { m_onActivate = std::move(callback); }
    void setOnPasteLast(std::function<QString()> callback) { m_onPasteLast = std::move(callback); }
    void setOnHistory(std::function<QString()> callback) { m_onHistory = std::move(callback); }

public Q_SLOTS:
    Q_SCRIPTABLE void HotkeyPress();
    Q_SCRIPTABLE void HotkeyRelease();
    Q_SCRIPTABLE void Toggle();
    Q_SCRIPTABLE void Activate();
    Q_SCRIPTABLE QString PasteLast();
    Q_SCRIPTABLE QString History();

private:
    struct Shared;
    class Source;

    QDBusConnection m_connection;
    Registration m_registration;
    std::shared_ptr<Shared> m_shared;
    std::function<void()> m_onToggle;
    std::function<void()> m_onActivate;
    std::function<QString()> m_onPasteLast;
    std::function<QString()> m_onHistory;
};

} // namespace tolka
