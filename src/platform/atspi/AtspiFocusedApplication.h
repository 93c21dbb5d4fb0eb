// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The application that has the keyboard focus, as the accessibility bus
// (AT-SPI2) tells it. GNOME's compositor tells an ordinary client nothing
// about the focused window, but the toolkits do: GTK 3 and GTK 4
// applications put themselves on the accessibility bus whenever it runs
// (GNOME starts it in every session), and each of their windows says
// whether it is the active one. Qt applications join it only while
// accessibility is switched on (org.a11y.Status IsEnabled); Tolka never
// switches it on.
//
// The session bus gives the accessibility bus's address (org.a11y.Bus
// GetAddress); there the registry's root lists the applications; each
// application's root lists its windows, and a window whose state has
// STATE_ACTIVE belongs to the focused application, whose accessible Name is
// its program name ("xfce4-terminal", "gnome-terminal-server", "kgx"); the
// bus daemon tells its process (GetConnectionUnixProcessID).
//
// Asked at paste time only, with no listener left behind: one lookup is a
// few rounds of concurrent calls, the whole bounded. Nothing is started on
// demand: an accessibility bus or registry that is not running already has
// no application on it. The connection to the accessibility bus is kept
// for the next lookup while its address stays the same; it carries nothing
// in between.

#include <QCoroTask>
#include <QDBusConnection>
#include <QString>
#include <QStringList>

#include <chrono>

namespace tolka::atspi {

inline constexpr char busService[] = "org.a11y.Bus";
inline constexpr char busPath[] = "/org/a11y/bus";
inline constexpr char busInterface[] = "org.a11y.Bus";
inline constexpr char registryService[] = "org.a11y.atspi.Registry";
inline constexpr char rootPath[] = "/org/a11y/atspi/accessible/root";
inline constexpr char accessibleInterface[] = "org.a11y.atspi.Accessible";
// The bit of the first state word that marks the active window
// (ATSPI_STATE_ACTIVE).
inline constexpr uint stateActive = 1;

// How long a paste waits at most to learn where it goes.
inline constexpr std::chrono::milliseconds lookupBound{100};

struct FocusedApplication {
    // The names the application goes by, for pasteMethodFor(); empty when
    // none was found.
    QStringList names;
    // Why none was found: "no accessibility bus is running", ...
    QString reason;
    // Its process, as the accessibility bus knows its connection's; 0 when
    // the bus did not say. An application in a sandbox is connected
    // through a proxy, whose process this is.
    qint64 pid = 0;
};

class AtspiFocusedApplication {
public:
    explicit AtspiFocusedApplication(QDBusConnection sessionBus, std::chrono::milliseconds bound = lookupBound);
    ~AtspiFocusedApplication();
    AtspiFocusedApplication(const AtspiFocusedApplication &) = delete;
    AtspiFocusedApplication &operator=(const AtspiFocusedApplication &) = delete;

    // Completes within the bound (and the local connect to the
    // accessibility bus, the first time). The object must outlive it.
    QCoro::Task<FocusedApplication> lookUp();

private:
    QDBusConnection m_sessionBus;
    std::chrono::milliseconds m_bound;
    // The accessibility bus of the last lookup, by address.
    QString m_address;
    QString m_connectionName;
};

} // namespace tolka::atspi
