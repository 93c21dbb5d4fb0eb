// The paste method table: which shortcut an application's names choose, and
// which names must not match.

#include "insertion/PasteMethod.h"

#include <QTest>

using namespace tolka;

Q_DECLARE_METATYPE(tolka::PasteChord)

class PasteMethodTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void methodForNames_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<PasteChord>("chord");
        QTest::addColumn<bool>("alsoPrimary");
        QTest::addColumn<bool>("confirmsLineBreaks");
        const auto ctrlShift = PasteChord::ControlShiftV;
        QTest::newRow("editor") << QStringList{"mousepad", "Mousepad"} << PasteChord::ControlV << false << false;
        QTest::newRow("browser") << QStringList{"Navigator", "firefox"} << PasteChord::ControlV << false << false;
        QTest::newRow("nothing focused") << QStringList{} << PasteChord::ControlV << false << false;
        QTest::newRow("xterm: Shift+Insert through PRIMARY")
            << QStringList{"xterm", "XTerm"} << PasteChord::ShiftInsert << true << false;
        QTest::newRow("uxterm") << QStringList{"uxterm", "UXTerm"} << PasteChord::ShiftInsert << true << false;
        QTest::newRow("urxvt with a colour suffix")
            << QStringList{"urxvt-256color", "URxvt"} << PasteChord::ControlAltV << false << false;
        QTest::newRow("Emacs") << QStringList{"emacs", "Emacs"} << PasteChord::ShiftInsert << false << false;
        QTest::newRow("xfce4-terminal asks before pasting lines")
            << QStringList{"xfce4-terminal", "Xfce4-terminal"} << ctrlShift << false << true;
        QTest::newRow("gnome-terminal's server window")
            << QStringList{"gnome-terminal-server", "Gnome-terminal"} << ctrlShift << false << false;
        QTest::newRow("konsole") << QStringList{"konsole", "konsole"} << ctrlShift << false << false;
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
        QTest::newRow("accessibility bus: GNOME Shell's own window")
            << QStringList{"gnome-shell"} << PasteChord::ControlV << false << false;
        QTest::newRow("name merely containing a terminal's")
            << QStringList{"footnotes", "Footnotes"} << PasteChord::ControlV << false << false;
        QTest::newRow("name merely starting like xterm's")
            << QStringList{"xtermish", "Xtermish"} << PasteChord::ControlV << false << false;
    }

    void methodForNames()
    {
        QFETCH(QStringList, names);
        const PasteMethod method = pasteMethodFor(names);
        QTEST(method.chord, "chord");
        QTEST(method.alsoPrimary, "alsoPrimary");
        QTEST(method.confirmsLineBreaks, "confirmsLineBreaks");
    }
};

QTEST_GUILESS_MAIN(PasteMethodTest)
#include "test_paste_method.moc"
