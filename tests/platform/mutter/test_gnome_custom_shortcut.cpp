// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The gsettings lines that bind `tolka toggle` on GNOME 43 to 47: what they
// say for each hotkey, and that GNOME's own gsettings, run on them with a
// private keyfile backend, ends up with Tolka's shortcut beside the user's
// others.

#include "platform/mutter/GnomeCustomShortcut.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace tolka::mutter;

namespace {

// Runs one command line through sh and returns its trimmed standard output. Calls that share a
// home see each other's writes, because settings are kept in a file below that directory.
QString gsettings(const QTemporaryDir &home, const QString &commandLine, int *exitCode = nullptr)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The keyfile backend together with XDG_CONFIG_HOME keeps the test's writes out of the desktop
    // settings of whoever runs it.
    environment.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
    process.setProcessEnvironment(environment);
    // The lines carry shell quoting, as in 'tolka toggle', so a shell has to split them into
    // arguments.
    process.start(QStringLiteral("sh"), {QStringLiteral("-c"), commandLine});
    process.waitForFinished(20000);
    if (exitCode)
        *exitCode = process.exitCode();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

} // namespace

class GnomeCustomShortcutTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void commands_data()
    {
        QTest::addColumn<QString>("hotkey");
        QTest::addColumn<QString>("binding");
        QTest::newRow("function key") << "F8"
                                      << "F8";
        QTest::newRow("right control") << "Control_R"
                                       << "Control_R";
        QTest::newRow("fn cannot be bound") << "fn"
                                            << "";
        QTest::newRow("no hotkey") << ""
                                   << "";
        QTest::newRow("a name no keysym has, with shell quoting") << "F8' ; rm -rf ~ '"
                                                                  << "";
    }
    void commands()
    {
        QFETCH(QString, hotkey);
        QFETCH(QString, binding);
        const QStringList lines = gnomeCustomShortcutCommands(hotkey);
        if (binding.isEmpty()) {
            QVERIFY(lines.isEmpty());
            return;
        }
        QCOMPARE(lines.size(), 4);
        QVERIFY(lines.last().endsWith(QStringLiteral(" binding '%1'").arg(binding)));
        QVERIFY(lines.at(2).endsWith(QLatin1String(" command 'tolka toggle'")));
    }

    void gsettingsAcceptsThem()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("gsettings")).isEmpty())
            QSKIP("gsettings is not installed");
        QTemporaryDir home;
        int exitCode = -1;
        gsettings(home, QStringLiteral("gsettings list-keys org.gnome.settings-daemon.plugins.media-keys"), &exitCode);
        if (exitCode != 0)
            QSKIP("GNOME's media-keys schema is not installed (gnome-settings-daemon-common)");
        const QString other =
            QStringLiteral("/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/");
        for (const QString &line : gnomeCustomShortcutCommands(QStringLiteral("F8"), {other})) {
            gsettings(home, line, &exitCode);
            QVERIFY2(exitCode == 0, qPrintable(line));
        }
        QCOMPARE(gsettings(home,
                           QStringLiteral(
                               "gsettings get org.gnome.settings-daemon.plugins.media-keys custom-keybindings")),
                 QStringLiteral("['%1', '%2']").arg(other, QString::fromLatin1(gnomeCustomShortcutPath)));
        const QString schema = QStringLiteral("org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:")
            + QString::fromLatin1(gnomeCustomShortcutPath);
        QCOMPARE(gsettings(home, QStringLiteral("gsettings get %1 command").arg(schema)),
                 QStringLiteral("'tolka toggle'"));
        QCOMPARE(gsettings(home, QStringLiteral("gsettings get %1 binding").arg(schema)), QStringLiteral("'F8'"));
    }
};

QTEST_GUILESS_MAIN(GnomeCustomShortcutTest)
#include "test_gnome_custom_shortcut.moc"
