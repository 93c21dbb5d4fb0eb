// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The hotkey through the desktop portal's GlobalShortcuts interface
// (org.freedesktop.portal.GlobalShortcuts, version 1): on desktops where
// no client may watch the keyboard, the desktop itself reports when the
// user's shortcut goes down (Activated) and up (Deactivated), and these are
// the key source's two edges.
//
// The session is made with a fixed session_handle_token: KDE keeps one
// shortcut group per token, so a new token at each start would leave stale
// groups holding the key. The "dictate" shortcut travels in CreateSession's
// own "shortcuts" option, with the preferred trigger made from the user's
// hotkey; KDE 5.27 assigns it from there, while its BindShortcuts only opens
// the System Settings page, so Tolka never calls BindShortcuts.
//
// KWin repeats Activated about every 40 ms once a key has been held for
// 600 ms; an Activated while the shortcut is already down is therefore a
// repeat and no edge, and so is a Deactivated while it is up.
//
// open() is asynchronous (the portal answers CreateSession through a
// Request object's Response signal) and is awaited before the hotkey
// manager starts the key source, so the source's start result is the
// session's real state. Everything runs on the thread that owns the object.

#include "hotkey/KeySource.h"
#include "platform/portal/PortalRequest.h"

#include <QCoroTask>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <memory>

namespace tolka::portal {

inline constexpr char globalShortcutsInterface[] = "org.freedesktop.portal.GlobalShortcuts";
inline constexpr char dictateShortcutId[] = "dictate";
inline constexpr char defaultSessionToken[] = "tolka";

// One entry of the portal's a(sa{sv}) shortcut lists.
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};
QDBusArgument &operator<<(QDBusArgument &argument, const PortalShortcut &shortcut);
const QDBusArgument &operator>>(const QDBusArgument &argument, PortalShortcut &shortcut);
using PortalShortcutList = QList<PortalShortcut>;
// Registers the types with QtDBus; idempotent.
void registerPortalTypes();

class PortalGlobalShortcuts final : public QObject {
    Q_OBJECT

public:
    struct Options {
        // The user's hotkey, as named in the settings ("F8", "fn").
        QString hotkeyDisplayName;
        QString sessionToken = QString::fromLatin1(defaultSessionToken);
        // How long the portal may take to answer CreateSession.
        std::chrono::milliseconds responseBound = std::chrono::seconds(20);
    };

    explicit PortalGlobalShortcuts(QDBusConnection connection, Options options, QObject *parent = nullptr);
    ~PortalGlobalShortcuts() override;

    // Checks the portal and its GlobalShortcuts version and creates the
    // session. Completes with works, or with why not: no portal, no
    // GlobalShortcuts, the session refused or unanswered. Called once.
    QCoro::Task<KeySource::StartResult> open();
    // The last known state: open()'s result, or why the session ended.
    const KeySource::StartResult &state() const { return m_state; }
    // The session's object path; empty until open() succeeded.
    QString sessionHandle() const { return m_sessionHandle; }
    bool isDown() const { return m_down; }

    // The key source fed by Activated and Deactivated. Its start() reports
    // the session's state; edges from before it was started, or after this
    // object is gone, are dropped.
    std::unique_ptr<KeySource> makeKeySource();

Q_SIGNALS:
    // The desktop closed the session (or the portal went away); the
    // shortcut reports nothing more.
    void sessionClosed(const QString &reason);

private Q_SLOTS:
    void handleActivated(const QDBusObjectPath &session, const QString &shortcutId, qulonglong timestamp,
                         const QVariantMap &options);
    void handleDeactivated(const QDBusObjectPath &session, const QString &shortcutId, qulonglong timestamp,
                           const QVariantMap &options);
    void handleSessionClosed(const QVariantMap &details);

private:
    struct Shared;
    class Source;

    void emitEdge(HotkeyEdge edge);
    void close(const QString &reason);
    bool isOurs(const QDBusObjectPath &session, const QString &shortcutId) const;

    QDBusConnection m_connection;
    Options m_options;
    KeySource::StartResult m_state{false, QStringLiteral("the shortcut session is not open yet")};
    QString m_sessionHandle;
    bool m_opened = false;
    bool m_down = false;
    std::shared_ptr<Shared> m_shared;
};

} // namespace tolka::portal

Q_DECLARE_METATYPE(tolka::portal::PortalShortcut)
