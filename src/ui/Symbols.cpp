#include "ui/Symbols.h"

#include <array>
#include <utility>

namespace tolka {

namespace {

constexpr std::array<std::pair<const char16_t *, const char16_t *>, 24> symbolTable{{
    // The tray item.
    {u"mic.circle", u"mic_none"},
    {u"waveform.circle.fill", u"graphic_eq"},
    {u"ellipsis.circle", u"more_horiz"},
    {u"exclamationmark.circle", u"error_outline"},
    // The popup window.
    {u"checkmark", u"check"},
    {u"exclamationmark.triangle.fill", u"warning"},
    {u"waveform", u"graphic_eq"},
    {u"sparkles", u"auto_awesome"},
    {u"text.cursor", u"text_fields"},
    {u"mic.fill", u"mic"},
    {u"stop.fill", u"stop"},
    {u"gearshape", u"settings"},
    {u"power", u"power_settings_new"},
    // The settings window.
    {u"text.book.closed", u"menu_book"},
    {u"lock.shield", u"security"},
    {u"exclamationmark.triangle", u"warning_amber"},
    {u"list.bullet", u"format_list_bulleted"},
    {u"return", u"keyboard_return"},
    {u"arrow.turn.down.left", u"subdirectory_arrow_left"},
    {u"checkmark.shield.fill", u"verified_user"},
    {u"checkmark.circle.fill", u"check_circle"},
    {u"trash", u"delete"},
    {u"plus", u"add"},
    {u"keyboard", u"keyboard"},
}};

} // namespace

QString materialIconName(QStringView symbol)
{
    for (const auto &[name, icon] : symbolTable) {
        if (symbol == QStringView(name))
            return QString::fromUtf16(icon);
    }
    return QStringLiteral("help_outline");
}

QStringList knownSymbols()
{
    QStringList names;
    for (const auto &entry : symbolTable)
        names << QString::fromUtf16(entry.first);
    return names;
}

QString menuBarSymbol(const TolkaState &state)
{
    switch (state.kind()) {
    case TolkaState::Kind::Idle:
        return QStringLiteral("mic.circle");
    case TolkaState::Kind::Recording:
        return QStringLiteral("waveform.circle.fill");
    case TolkaState::Kind::Processing:
    case TolkaState::Kind::Inserting:
        return QStringLiteral("ellipsis.circle");
    case TolkaState::Kind::Error:
        return QStringLiteral("exclamationmark.circle");
    }
    return QStringLiteral("mic.circle");
}

} // namespace tolka
