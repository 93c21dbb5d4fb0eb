/*
 * Turns a script of timed modifier masks into events for the installed handler. parse() reads the
 * whole script first, so a malformed step ends the test before an event goes out; play() then
 * advances the timers to each step and sends its flags. install() keeps the handler if at least
 * one of the two monitors is offered, and without a handler send() does nothing.
 */
#include "ScriptedModifierSource.h"

#include <QStringList>

namespace tolka::test {

namespace {

quint64 parseFlags(const QString &mask)
{
    if (mask == QLatin1String("-"))
        return 0;
    quint64 flags = 0;
    // Names combine by OR: "fn+shift" gives functionKeyFlag | modifierFlags::shift.
    for (const QString &name : mask.split(QLatin1Char('+'))) {
        if (name == QLatin1String("fn"))
            flags |= functionKeyFlag;
        else if (name == QLatin1String("shift"))
            flags |= modifierFlags::shift;
        else if (name == QLatin1String("control"))
            flags |= modifierFlags::control;
        else
            qFatal("unknown modifier in script: %s", qPrintable(name));
    }
    return flags;
}

} // namespace

ModifierEventSource::Monitors ScriptedModifierSource::install(Handler handler)
{
    ++m_installCount;
    if (m_offered.global || m_offered.local)
        m_handler = std::move(handler);
    return m_offered;
}

void ScriptedModifierSource::send(quint64 flags)
{
    if (m_handler)
        m_handler(ModifierFlagsEvent{flags});
}

void ScriptedModifierSource::play(const QString &script, ManualTimers &timers)
{
    for (const Step &step : parse(script)) {
        if (step.at < timers.now())
            qFatal("script goes back in time: %s", qPrintable(script));
        timers.advance(step.at - timers.now());
        if (step.flags)
            send(*step.flags);
    }
}

std::vector<ScriptedModifierSource::Step> ScriptedModifierSource::parse(const QString &script)
{
    std::vector<Step> steps;
    for (const QString &token : script.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QStringList parts = token.split(QLatin1Char('@'));
        bool ok = false;
        const qint64 at = parts.size() == 2 ? parts[1].toLongLong(&ok) : 0;
        if (!ok)
            qFatal("bad script step: %s", qPrintable(token));
        Step step{std::chrono::milliseconds(at), std::nullopt};
        // "-" sets the flags to 0 and so sends an event with nothing down, while "end" leaves them
        // absent and sends none.
        if (parts[0] != QLatin1String("end"))
            step.flags = parseFlags(parts[0]);
        steps.push_back(step);
    }
    return steps;
}

} // namespace tolka::test
