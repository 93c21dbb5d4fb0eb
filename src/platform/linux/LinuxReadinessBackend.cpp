// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/linux/LinuxReadinessBackend.h"

#include "platform/x11/X11Display.h"

#include <QCoroFuture>
#include <QProcess>
#include <QStandardPaths>
#include <QtConcurrent>

namespace tolka {

namespace {

struct SoundSettings {
    // Matched against XDG_CURRENT_DESKTOP, whose tool goes first.
    QString desktop;
    QString program;
    QStringList arguments;
};

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid. The order matters: it decides which tool is tried first when no desktop matches.
const QList<SoundSettings> &soundSettingsTools()
{
    static const QList<SoundSettings> tools = {
        {QString(), QStringLiteral("pavucontrol"), {}},
        {QStringLiteral("GNOME"), QStringLiteral("gnome-control-center"), {QStringLiteral("sound")}},
        {QStringLiteral("KDE"), QStringLiteral("systemsettings"), {QStringLiteral("kcm_pulseaudio")}},
    };
    return tools;
}

} // namespace

SoundInput soundInputFor(SoundServerState state)
{
    switch (state) {
    case SoundServerState::HasInput:
        return SoundInput::Ready;
    case SoundServerState::NoInput:
        return SoundInput::Missing;
    // Leaves the switch for the final return, which also takes in any value outside the
    // enumerators.
    case SoundServerState::NotAnswering:
        break;
    }
    return SoundInput::Unknown;
}

// Opens a display anew on each call, so the answer follows an X server that appears or goes away
// between checks. XTest can be asked about only on an open display, hence the order of the two
// tests.
PasteKeystrokes x11PasteKeystrokes()
{
    const auto display = openX11Display();
    if (!display)
        return PasteKeystrokes::no(QStringLiteral("No X display"));
    if (!hasXTest(display.get()))
        return PasteKeystrokes::no(QStringLiteral("The X display lacks XTest"));
    return PasteKeystrokes::yes();
}

LinuxReadinessBackend::Facts LinuxReadinessBackend::systemFacts()
{
    Facts facts;
    facts.soundServer = [] { return probeSoundServer(); };
    facts.pasteKeystrokes = x11PasteKeystrokes;
    facts.findProgram = [](const QString &name) { return QStandardPaths::findExecutable(name); };
    // Detached, so the settings tool keeps running after this program exits.
    facts.launch = [](const QString &program, const QStringList &arguments) {
        QProcess::startDetached(program, arguments);
    };
    // Read once, when the facts are built. An unset variable gives an empty string, which matches
    // no desktop.
    facts.currentDesktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
    return facts;
}

LinuxReadinessBackend::LinuxReadinessBackend(Facts facts) : m_facts(std::move(facts))
{ }

QCoro::Task<ReadinessFacts> LinuxReadinessBackend::check()
{
    // Copies, so a check still running when the backend goes away reads
    // nothing of it.
    const auto soundServer = m_facts.soundServer;
    const auto pasteKeystrokes = m_facts.pasteKeystrokes;
    // Both facts are gathered one after the other in a single pool job, so the wait is the sum of
    // the two.
    co_return co_await QtConcurrent::run([soundServer, pasteKeystrokes] {
        ReadinessFacts facts;
        facts.soundInput = soundInputFor(soundServer());
        facts.pasteKeystrokes = pasteKeystrokes();
        return facts;
    });
}

std::optional<QString> LinuxReadinessBackend::openSoundSettings()
{
    const QStringList desktops = m_facts.currentDesktop.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    QList<SoundSettings> ordered;
    // Names are compared whole and without regard to case. For "KDE" the order becomes
    // systemsettings, pavucontrol, gnome-control-center; with no match it stays that of the table.
    for (const SoundSettings &tool : soundSettingsTools()) {
        if (!tool.desktop.isEmpty() && desktops.contains(tool.desktop, Qt::CaseInsensitive))
            ordered.prepend(tool);
        else
            ordered.append(tool);
    }
    // Tools of other desktops remain as fallbacks, so the message is returned only when none of
    // the programs is found.
    for (const SoundSettings &tool : ordered) {
        const QString path = m_facts.findProgram(tool.program);
        if (!path.isEmpty()) {
            m_facts.launch(path, tool.arguments);
            return std::nullopt;
        }
    }
    return soundSettingsMissingMessage;
}

} // namespace tolka
