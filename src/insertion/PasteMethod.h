#pragma once

// Which paste shortcut an application takes, looked up by the names it goes
// by: on X11 the WM_CLASS instance and class of the focused window, under
// Wayland the surface's app_id, on GNOME the application's name on the
// accessibility bus (its program name: gnome-terminal-server, kgx). One
// table for every backend.
//
// A name matches a rule's name when they are equal ignoring case, or when it
// is that name followed by "-" and a suffix (gnome-terminal-server,
// urxvt-256color), or a reverse-DNS name ending in "." and that name
// (org.wezfurlong.wezterm). The first matching rule wins; nothing matching
// means Ctrl+V.

#include "core/PasteChord.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace tolka {

struct PasteMethod {
    PasteChord chord = PasteChord::ControlV;
    // The application pastes the PRIMARY selection with this chord, so the
    // text goes there as well as on the CLIPBOARD.
    bool alsoPrimary = false;
    // The application asks the user before pasting a text with a line
    // break (xfce4-terminal's unsafe-paste dialog), and on their yes puts
    // the text on the clipboard itself and pastes from there; if the
    // clipboard changed while it asked, it pastes nothing. The user's
    // contents go back only once it has pasted.
    bool confirmsLineBreaks = false;
    friend bool operator==(const PasteMethod &, const PasteMethod &) = default;
};

struct PasteMethodRule {
    QStringList names;
    PasteMethod method;
};

// The table, in the order it is searched.
const QList<PasteMethodRule> &pasteMethodRules();

PasteMethod pasteMethodFor(const QStringList &applicationNames);

// "Ctrl+Shift+V", for logs and the README's table.
QString describeChord(PasteChord chord);

} // namespace tolka
