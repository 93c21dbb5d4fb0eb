// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "insertion/PasteMethod.h"

namespace tolka {

// Picks the paste shortcut for an application from the names it goes by and from whether its
// process holds a pseudo-terminal master. Both lookups go through matchingRule(), which searches
// the table from the top and returns a pointer into it. pasteMethodFor() goes by the names alone,
// while choosePasteMethod() weighs the rule's kind against the process and also reports why the
// window counts as a terminal. The describe functions turn the results into text.
const QList<PasteMethodRule> &pasteMethodRules()
{
    using Kind = PasteMethodRule::Kind;
    // Built on the first call and kept until the process exits, so pointers to its rules stay
    // valid. A rule without a kind is a Terminal one, which yields to the process.
    static const QList<PasteMethodRule> rules = {
        // xterm's Ctrl+Shift+V is no paste; Shift+Insert pastes its
        // selection, PRIMARY unless selectToClipboard is set.
        {{QStringLiteral("xterm"), QStringLiteral("uxterm")}, {PasteChord::ShiftInsert, true}, Kind::OwnWay},
        // rxvt-unicode's clipboard paste is Meta+Ctrl+V.
        {{QStringLiteral("urxvt"), QStringLiteral("rxvt-unicode"), QStringLiteral("rxvt")},
         {PasteChord::ControlAltV, false},
         Kind::OwnWay},
        // C-v scrolls in Emacs; Shift+Insert yanks the clipboard. Emacs
        // holds pseudo-terminals for its subprocesses.
        {{QStringLiteral("emacs")}, {PasteChord::ShiftInsert, false}, Kind::OwnWay, false},
        // Its unsafe-paste question pastes from the clipboard on the
        // user's yes.
        {{QStringLiteral("xfce4-terminal")}, {PasteChord::ControlShiftV, false, true}, Kind::OwnWay},
        {{QStringLiteral("gnome-terminal"), QStringLiteral("konsole"), QStringLiteral("tilix"),
          QStringLiteral("terminator"), QStringLiteral("alacritty"), QStringLiteral("kitty"), QStringLiteral("wezterm"),
          QStringLiteral("foot"), QStringLiteral("footclient"),
          // No _NET_WM_PID on its window.
          QStringLiteral("qterminal"), QStringLiteral("lxterminal"), QStringLiteral("mate-terminal"),
          QStringLiteral("sakura"), QStringLiteral("terminology"), QStringLiteral("guake"), QStringLiteral("tilda"),
          // Wayland app_ids that are no WM_CLASS name (the reverse-DNS
          // ones match by their last part: com.gexperts.Tilix,
          // org.wezfurlong.wezterm, org.kde.konsole).
          QStringLiteral("org.gnome.Terminal"), QStringLiteral("org.gnome.Console"), QStringLiteral("ghostty"),
          // GNOME Console's program, the name it has on the accessibility
          // bus.
          QStringLiteral("kgx")},
         {PasteChord::ControlShiftV, false}},
    };
    return rules;
}

namespace {

// The separator is required: "foot" matches "foot-x" but not "footclient", which therefore has an
// entry of its own, as uxterm does beside xterm.
bool matches(const QString &name, const QString &ruleName)
{
    return name.compare(ruleName, Qt::CaseInsensitive) == 0
        || name.startsWith(ruleName + QLatin1Char('-'), Qt::CaseInsensitive)
        || name.endsWith(QLatin1Char('.') + ruleName, Qt::CaseInsensitive);
}

const PasteMethodRule *matchingRule(const QStringList &applicationNames)
{
    // Rules are the outer loop, so table order decides, not the order of the names: {"kitty",
    // "emacs"} gives the Emacs rule.
    for (const PasteMethodRule &rule : pasteMethodRules()) {
        for (const QString &ruleName : rule.names) {
            for (const QString &name : applicationNames) {
                if (!name.isEmpty() && matches(name, ruleName))
                    return &rule;
            }
        }
    }
    return nullptr;
}

} // namespace

PasteMethod pasteMethodFor(const QStringList &applicationNames)
{
    const PasteMethodRule *rule = matchingRule(applicationNames);
    // The default method is Ctrl+V through the clipboard alone.
    return rule ? rule->method : PasteMethod{};
}

PasteMethod terminalPasteMethod(bool primaryAvailable)
{
    if (primaryAvailable)
        return {PasteChord::ShiftInsert, true};
    return {PasteChord::ControlShiftV, false};
}

PasteChoice choosePasteMethod(const QStringList &applicationNames, bool holdsPseudoTerminalMaster,
                              bool primaryAvailable)
{
    using Kind = PasteMethodRule::Kind;
    const PasteMethodRule *rule = matchingRule(applicationNames);
    // Must come before the process check, or Emacs with a subprocess running would get the
    // terminal paste.
    if (rule && rule->kind == Kind::OwnWay) {
        // The evidence does not alter the method here. Emacs reports None even when it holds a
        // master.
        const TerminalEvidence evidence = !rule->terminal ? TerminalEvidence::None
            : holdsPseudoTerminalMaster                   ? TerminalEvidence::PseudoTerminalMaster
                                                          : TerminalEvidence::AppTable;
        return {rule->method, evidence};
    }
    // Overrides a Terminal rule's chord: konsole holding a master, with PRIMARY available, gets
    // Shift+Insert; without a master it gets the table's Ctrl+Shift+V.
    if (holdsPseudoTerminalMaster)
        return {terminalPasteMethod(primaryAvailable), TerminalEvidence::PseudoTerminalMaster};
    if (rule)
        return {rule->method, TerminalEvidence::AppTable};
    return {};
}

QString describePaste(const PasteMethod &method)
{
    // confirmsLineBreaks is not mentioned in the text.
    return describeChord(method.chord)
        + (method.alsoPrimary ? QStringLiteral(", the text on CLIPBOARD and PRIMARY") : QString());
}

QString describeTerminalEvidence(TerminalEvidence evidence)
{
    switch (evidence) {
    case TerminalEvidence::None:
        return {};
    case TerminalEvidence::PseudoTerminalMaster:
        return QStringLiteral("its process holds a pseudo-terminal master");
    case TerminalEvidence::AppTable:
        return QStringLiteral("its name is in the paste table");
    }
    // The switch has no default, so a new enumerator needs a case of its own; reaching this point
    // is undefined behaviour.
    Q_UNREACHABLE();
}

QString describeChord(PasteChord chord)
{
    switch (chord) {
    case PasteChord::ControlV:
        return QStringLiteral("Ctrl+V");
    case PasteChord::ControlShiftV:
        return QStringLiteral("Ctrl+Shift+V");
    case PasteChord::ShiftInsert:
        return QStringLiteral("Shift+Insert");
    case PasteChord::ControlAltV:
        return QStringLiteral("Ctrl+Alt+V");
    }
    Q_UNREACHABLE();
}

} // namespace tolka
