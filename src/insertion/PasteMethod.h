// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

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
//
// choosePasteMethod() adds what the desktop tells of the window's process: a
// process holding a pseudo-terminal master is a terminal, named or not, and
// gets the paste that every X11 terminal takes: the text on CLIPBOARD and on
// PRIMARY, and Shift+Insert, which some paste from one and some from the
// other (xterm has no clipboard shortcut; lxterminal, qterminal and st none
// for Ctrl+V). Without a PRIMARY selection the terminal reads, a terminal
// gets Ctrl+Shift+V, which all but xterm take. A rule of the application's own way wins over the
// process (Emacs runs its subprocesses on pseudo-terminals and takes C-v for
// scrolling; xfce4-terminal's unsafe-paste question needs its clipboard
// paste); a terminal's name is for a window whose process cannot be read
// (qterminal sets no _NET_WM_PID; sway tells no pid).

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
    enum class Kind {
        // The application's own way, whatever its process holds.
        OwnWay,
        // A terminal by its name, for when its process says nothing.
        Terminal,
    };
    QStringList names;
    PasteMethod method;
    Kind kind = Kind::Terminal;
    // The application is a terminal (for `tolka diagnose`).
    bool terminal = true;
};

// Why a window counts as a terminal.
enum class TerminalEvidence {
    None,
    // Its process holds a pseudo-terminal master.
    PseudoTerminalMaster,
    // Its name is in the table.
    AppTable,
};

struct PasteChoice {
    PasteMethod method;
    TerminalEvidence terminal = TerminalEvidence::None;
    friend bool operator==(const PasteChoice &, const PasteChoice &) = default;
};

// The table, in the order it is searched.
const QList<PasteMethodRule> &pasteMethodRules();

PasteMethod pasteMethodFor(const QStringList &applicationNames);

// The table and the process together. primaryAvailable: the paste can put
// the text on the PRIMARY selection too.
PasteChoice choosePasteMethod(const QStringList &applicationNames, bool holdsPseudoTerminalMaster,
                              bool primaryAvailable);

// The paste of a terminal recognised by its process.
PasteMethod terminalPasteMethod(bool primaryAvailable);

// "Shift+Insert, the text on CLIPBOARD and PRIMARY", for logs and `tolka
// diagnose`.
QString describePaste(const PasteMethod &method);

// Why it counts as a terminal, for `tolka diagnose`; empty for none.
QString describeTerminalEvidence(TerminalEvidence evidence);

// "Ctrl+Shift+V", for logs and the README's table.
QString describeChord(PasteChord chord);

} // namespace tolka
