#include "insertion/PasteMethod.h"

namespace tolka {

const QList<PasteMethodRule> &pasteMethodRules()
{
    static const QList<PasteMethodRule> rules = {
        // xterm's Ctrl+Shift+V is no paste; Shift+Insert pastes its
        // selection, PRIMARY unless selectToClipboard is set.
        {{QStringLiteral("xterm"), QStringLiteral("uxterm")}, {PasteChord::ShiftInsert, true}},
        // rxvt-unicode's clipboard paste is Meta+Ctrl+V.
        {{QStringLiteral("urxvt"), QStringLiteral("rxvt-unicode"), QStringLiteral("rxvt")},
         {PasteChord::ControlAltV, false}},
        // C-v scrolls in Emacs; Shift+Insert yanks the clipboard.
        {{QStringLiteral("emacs")}, {PasteChord::ShiftInsert, false}},
        {{QStringLiteral("xfce4-terminal")}, {PasteChord::ControlShiftV, false, true}},
        {{QStringLiteral("gnome-terminal"), QStringLiteral("konsole"),
          QStringLiteral("tilix"), QStringLiteral("terminator"), QStringLiteral("alacritty"), QStringLiteral("kitty"),
          QStringLiteral("wezterm"), QStringLiteral("foot"), QStringLiteral("footclient"),
          // Wayland app_ids that are no WM_CLASS name.
          QStringLiteral("org.gnome.Terminal"), QStringLiteral("org.gnome.Console"),
          // GNOME Console's program, the name it has on the accessibility
          // bus.
          QStringLiteral("kgx")},
         {PasteChord::ControlShiftV, false}},
    };
    return rules;
}

namespace {

bool matches(const QString &name, const QString &ruleName)
{
    return name.compare(ruleName, Qt::CaseInsensitive) == 0
        || name.startsWith(ruleName + QLatin1Char('-'), Qt::CaseInsensitive)
        || name.endsWith(QLatin1Char('.') + ruleName, Qt::CaseInsensitive);
}

} // namespace

PasteMethod pasteMethodFor(const QStringList &applicationNames)
{
    for (const PasteMethodRule &rule : pasteMethodRules()) {
        for (const QString &ruleName : rule.names) {
            for (const QString &name : applicationNames) {
                if (!name.isEmpty() && matches(name, ruleName))
                    return rule.method;
            }
        }
    }
    return {};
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
