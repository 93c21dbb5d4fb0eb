// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Which desktop's mechanisms a Wayland session gets, from the desktop's
// XDG_CURRENT_DESKTOP list: a wrong answer pastes through a mechanism the
// compositor does not have.

#include "app/composition/Composition.h"

#include <QTest>

using namespace tolka::app;

Q_DECLARE_METATYPE(tolka::app::SessionDesktop)

class SessionDesktopTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The rows expect whole entries of the colon-separated list to match, whatever their case:
    // "ubuntu:GNOME" is Gnome through its second entry, while "KDEish" matches nothing. Without a
    // match, as with an empty list, the answer is Wlroots.
    void fromCurrentDesktop_data()
    {
        QTest::addColumn<QString>("currentDesktop");
        QTest::addColumn<SessionDesktop>("desktop");
        QTest::newRow("Plasma") << "KDE" << SessionDesktop::Kde;
        QTest::newRow("GNOME") << "GNOME" << SessionDesktop::Gnome;
        QTest::newRow("Ubuntu's GNOME, its own name first") << "ubuntu:GNOME" << SessionDesktop::Gnome;
        QTest::newRow("GNOME Classic") << "GNOME-Classic:GNOME" << SessionDesktop::Gnome;
        QTest::newRow("lower case") << "kde" << SessionDesktop::Kde;
        QTest::newRow("sway") << "sway" << SessionDesktop::Wlroots;
        QTest::newRow("a name that only contains KDE") << "KDEish" << SessionDesktop::Wlroots;
        QTest::newRow("unset") << "" << SessionDesktop::Wlroots;
    }
    void fromCurrentDesktop()
    {
        QFETCH(QString, currentDesktop);
        QTEST(sessionDesktop(currentDesktop), "desktop");
    }
};

QTEST_GUILESS_MAIN(SessionDesktopTest)
#include "test_session_desktop.moc"
