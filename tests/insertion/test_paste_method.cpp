// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The paste method table: which shortcut an application's names choose, and
// which names must not match.

#include "insertion/PasteMethod.h"

#include <QTest>

using namespace tolka;

// QTest identifies a column's type by its metatype, so both enums are declared for addColumn() and
// QFETCH. The macro has to stand at global scope, with the namespace written out.
Q_DECLARE_METATYPE(tolka::PasteChord)
Q_DECLARE_METATYPE(tolka::TerminalEvidence)

class PasteMethodTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Most rows give two names, as X11 windows have an instance and a class; others give one or
    // none. Only xfce4-terminal expects confirmsLineBreaks.
    void methodForNames_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<PasteChord>("chord");
        QTest::addColumn<bool>("alsoPrimary");
        QTest::addColumn<bool>("confirmsLineBreaks");
        const auto ctrlShift = PasteChord::ControlShiftV;
        QTest::newRow("editor") << QStringList{"mousepad", "Mousepad"} << PasteChord::ControlV << false << false;
        QTest::newRow("browser") << QStringList{"Navigator", "firefox"} << PasteChord::ControlV << false << false;
        // An empty list falls back to plain Ctrl+V, the same as an unknown application.
        QTest::newRow("nothing focused") << QStringList{} << PasteChord::ControlV << false << false;
        QTest::newRow("xterm: Shift+Insert through PRIMARY")
            << QStringList{"xterm", "XTerm"} << PasteChord::ShiftInsert << true << false;
        QTest::newRow("uxterm") << QStringList{"uxterm", "UXTerm"} << PasteChord::ShiftInsert << true << false;
        // The suffix after the dash must not hide the terminal, while "xtermish" further down,
        // with no dash, must not match.
        QTest::newRow("urxvt with a colour suffix")
            << QStringList{"urxvt-256color", "URxvt"} << PasteChord::ControlAltV << false << false;
        // The same chord as xterm but without PRIMARY, so alsoPrimary cannot be derived from the
        // chord.
        QTest::newRow("Emacs") << QStringList{"emacs", "Emacs"} << PasteChord::ShiftInsert << false << false;
        QTest::newRow("xfce4-terminal asks before pasting lines")
            << QStringList{"xfce4-terminal", "Xfce4-terminal"} << ctrlShift << false << true;
        QTest::newRow("gnome-terminal's server window")
            << QStringList{"gnome-terminal-server", "Gnome-terminal"} << ctrlShift << false << false;
        QTest::newRow("konsole") << QStringList{"konsole", "konsole"} << ctrlShift << false << false;
        // The empty first name must neither match anything nor stop the search before the class,
        // which is written with a capital.
        QTest::newRow("alacritty by class only") << QStringList{"", "Alacritty"} << ctrlShift << false << false;
        QTest::newRow("kitty") << QStringList{"kitty", "kitty"} << ctrlShift << false << false;
        QTest::newRow("wezterm's reverse-DNS class")
            << QStringList{"org.wezfurlong.wezterm", "org.wezfurlong.wezterm"} << ctrlShift << false << false;
        QTest::newRow("foot, as a Wayland app_id") << QStringList{"foot"} << ctrlShift << false << false;
        QTest::newRow("tilix, terminator") << QStringList{"tilix", "Terminator"} << ctrlShift << false << false;
        // The names GTK terminals have on the accessibility bus (GNOME).
        QTest::newRow("accessibility bus: gnome-terminal's server")
            << QStringList{"gnome-terminal-server"} << ctrlShift << false << false;
        QTest::newRow("accessibility bus: GNOME Console's program")
            << QStringList{"kgx"} << ctrlShift << false << false;
        // Shares "gnome-" with the terminal's server, yet is no terminal, so that common beginning
        // must not be enough.
        QTest::newRow("accessibility bus: GNOME Shell's own window")
            << QStringList{"gnome-shell"} << PasteChord::ControlV << false << false;
        // Begins with the whole of "foot", which a plain prefix or substring test would accept.
        QTest::newRow("name merely containing a terminal's")
            << QStringList{"footnotes", "Footnotes"} << PasteChord::ControlV << false << false;
        QTest::newRow("name merely starting like xterm's")
            << QStringList{"xtermish", "Xtermish"} << PasteChord::ControlV << false << false;
    }

    void methodForNames()
    {
        QFETCH(QStringList, names);
        // Looks at the names alone; what the process holds comes in with choosePasteMethod()
        // below.
        const PasteMethod method = pasteMethodFor(names);
        QTEST(method.chord, "chord");
        QTEST(method.alsoPrimary, "alsoPrimary");
        QTEST(method.confirmsLineBreaks, "confirmsLineBreaks");
    }

    // The names together with what the window's process holds, in a
    // session whose PRIMARY the terminals read and in one whose they do
    // not.
    void choiceWithProcess_data()
    {
        // The inputs are the names, whether the process holds a pseudo-terminal master, and
        // whether PRIMARY can be used. The evidence is a result of its own, because the same chord
        // can be reached in different ways.
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<bool>("holdsPty");
        QTest::addColumn<bool>("primaryAvailable");
        QTest::addColumn<PasteChord>("chord");
        QTest::addColumn<bool>("alsoPrimary");
        QTest::addColumn<TerminalEvidence>("terminal");
        const auto pty = TerminalEvidence::PseudoTerminalMaster;
        const auto table = TerminalEvidence::AppTable;
        const auto none = TerminalEvidence::None;
        const auto shiftInsert = PasteChord::ShiftInsert;
        const auto ctrlShift = PasteChord::ControlShiftV;
        // No entry for the name is needed: the pty alone marks a terminal, and with PRIMARY
        // available the text goes through both selections.
        QTest::newRow("unnamed terminal with a pty: both selections, Shift+Insert")
            << QStringList{"lxterminal", "Lxterminal"} << true << true << shiftInsert << true << pty;
        QTest::newRow("st, by no name at all")
            << QStringList{"st-256color", "st-256color"} << true << true << shiftInsert << true << pty;
        // By name alone kitty gets Ctrl+Shift+V, as in methodForNames_data(). The pty together
        // with PRIMARY overrides that.
        QTest::newRow("named terminal with a pty takes the terminals' way")
            << QStringList{"kitty", "kitty"} << true << true << shiftInsert << true << pty;
        // Without PRIMARY, Shift+Insert could paste something other than the offered text, so the
        // choice falls back to the clipboard chord.
        QTest::newRow("pty, but no PRIMARY the terminal reads: Ctrl+Shift+V")
            << QStringList{"org.kde.konsole"} << true << false << ctrlShift << false << pty;
        QTest::newRow("pty, no names (a window without WM_CLASS)")
            << QStringList{} << true << true << shiftInsert << true << pty;
        // Without a pty to go by, the name decides and the evidence says AppTable. PRIMARY is
        // available here but stays unused.
        QTest::newRow("no pid on the window: the table (qterminal)")
            << QStringList{"qterminal", "qterminal"} << false << true << ctrlShift << false << table;
        QTest::newRow("sway app id, no pid: the table (ghostty)")
            << QStringList{"com.mitchellh.ghostty"} << false << false << ctrlShift << false << table;
        QTest::newRow("sway app id, no pid: the table (Tilix)")
            << QStringList{"com.gexperts.Tilix"} << false << false << ctrlShift << false << table;
        QTest::newRow("editor without a pty")
            << QStringList{"mousepad", "Mousepad"} << false << true << PasteChord::ControlV << false << none;
        // The pty must not turn an editor into a terminal: the evidence stays None and PRIMARY is
        // left out, although the chord is the one terminals get.
        QTest::newRow("Emacs keeps its own way though it holds ptys")
            << QStringList{"emacs", "Emacs"} << true << true << shiftInsert << false << none;
        // The name decides the chord and the pty decides the evidence, so one row can take its
        // results from both.
        QTest::newRow("urxvt keeps its own way")
            << QStringList{"urxvt", "URxvt"} << true << true << PasteChord::ControlAltV << false << pty;
        // PRIMARY is used even without a pty, since this comes with xterm's own entry.
        QTest::newRow("xterm without a pid: still its own way")
            << QStringList{"xterm", "XTerm"} << false << true << shiftInsert << true << table;
        // Both conditions for Shift+Insert through PRIMARY hold, yet the entry's own way wins. The
        // text then stays on the clipboard alone, where the insertion can keep it until the
        // question is answered.
        QTest::newRow("xfce4-terminal keeps its clipboard paste for its question")
            << QStringList{"xfce4-terminal", "Xfce4-terminal"} << true << true << ctrlShift << false << pty;
    }

    void choiceWithProcess()
    {
        QFETCH(QStringList, names);
        QFETCH(bool, holdsPty);
        QFETCH(bool, primaryAvailable);
        const PasteChoice choice = choosePasteMethod(names, holdsPty, primaryAvailable);
        QTEST(choice.method.chord, "chord");
        QTEST(choice.method.alsoPrimary, "alsoPrimary");
        // Compared apart from the method: kitty with a pty and xterm without one share chord and
        // alsoPrimary and differ only here.
        QTEST(choice.terminal, "terminal");
    }
};

// The choice works on plain strings and flags, so the test needs no window system.
QTEST_GUILESS_MAIN(PasteMethodTest)
#include "test_paste_method.moc"
