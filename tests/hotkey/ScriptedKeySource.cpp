// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "ScriptedKeySource.h"

#include <QStringList>

namespace tolka::test {

// Turns script text into timed key edges for the code under test. start() stores the handler,
// send() calls it, and playScript() walks the steps, moving time first and sending second. A
// source whose offered result does not work keeps no handler, so its edges go nowhere.
KeySource::StartResult ScriptedKeySource::start(EdgeHandler handler)
{
    ++m_startCount;
    if (m_offered.works)
        m_handler = std::move(handler);
    return m_offered;
}

void ScriptedKeySource::send(HotkeyEdge edge)
{
    if (m_handler)
        m_handler(edge);
}

void playScript(const QString &script, ManualTimers &timers, const std::vector<ScriptedKeySource *> &sources)
{
    for (const QString &token : script.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QStringList parts = token.split(QLatin1Char('@'));
        bool ok = false;
        // ok stays false unless the step has exactly one '@' followed by a number.
        const qint64 at = parts.size() == 2 ? parts[1].toLongLong(&ok) : 0;
        if (!ok)
            qFatal("bad script step: %s", qPrintable(token));
        if (std::chrono::milliseconds(at) < timers.now())
            qFatal("script goes back in time: %s", qPrintable(script));
        // Due timers run before the edge is sent: in "down@0 up@400" a hold timer due at 150 fires
        // during this advance.
        timers.advance(std::chrono::milliseconds(at) - timers.now());

        QString edge = parts[0];
        // The list must not be empty, since front() is read even when the step names a source.
        ScriptedKeySource *source = sources.front();
        if (const qsizetype colon = edge.indexOf(QLatin1Char(':')); colon >= 0) {
            const QString name = edge.left(colon);
            edge = edge.mid(colon + 1);
            source = nullptr;
            for (ScriptedKeySource *candidate : sources) {
                if (candidate->name() == name)
                    source = candidate;
            }
            if (!source)
                qFatal("no source named in script step: %s", qPrintable(token));
        }
        if (edge == QLatin1String("down"))
            source->send(HotkeyEdge::Pressed);
        else if (edge == QLatin1String("up"))
            source->send(HotkeyEdge::Released);
        else if (edge != QLatin1String("end"))
            qFatal("bad edge in script step: %s", qPrintable(token));
    }
}

} // namespace tolka::test
