// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The texts the views show go through the translator installed when they are
// asked for, not one captured when the program started: each is looked up
// in its context at the time of the call, and with no translator installed
// it reads exactly as written.

#include "ui/OverlayPresentation.h"
#include "ui/SettingsRules.h"
#include "ui/TrayPopupPresentation.h"

#include <QCoreApplication>
#include <QTest>
#include <QTranslator>

#include <functional>

using namespace tolka;

namespace {

// Answers every lookup with the text in brackets, and records the context.
class BracketTranslator : public QTranslator {
public:
    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        // Each lookup overwrites the one before, so the test sees the context of the most recent.
        // QByteArray makes its own copy of the characters, which outlives the call.
        lastContext = QByteArray(context);
        // The source texts hold UTF-8 bytes, such as the ellipsis in "Listening…"; read as
        // Latin-1, that one character would become three.
        return QStringLiteral("[") + QString::fromUtf8(sourceText) + QStringLiteral("]");
    }
    // A QTranslator with no file loaded reports itself empty, and installTranslator() returns
    // false for an empty one, which would fail the QVERIFY around it.
    bool isEmpty() const override { return false; }

    // Mutable because translate() is const in QTranslator and still has to record here.
    mutable QByteArray lastContext;
};

using Text = std::function<QString()>;

} // namespace

Q_DECLARE_METATYPE(Text)

class TranslatedTextsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void followsTheInstalledTranslator_data()
    {
        // The column holds a function, not a finished string. The table is built before the
        // translator is installed, so a stored string could not show a later lookup.
        QTest::addColumn<Text>("text");
        QTest::addColumn<QString>("untranslated");
        QTest::addColumn<QString>("translated");
        QTest::addColumn<QByteArray>("context");

        QTest::newRow("popup: grant button") << Text(trayPopupTexts::grantPermissions) << "Grant Permissions\u2026"
                                             << "[Grant Permissions\u2026]" << QByteArray("TrayPopup");
        QTest::newRow("popup: quit row") << Text(trayPopupTexts::quitTitle) << "Quit Tolka"
                                         << "[Quit Tolka]" << QByteArray("TrayPopup");
        QTest::newRow("popup: status while recording")
            << Text([] { return statusPresentation(TolkaState::recording(), true, QStringLiteral("fn")).title; })
            << "Listening\u2026"
            << "[Listening\u2026]" << QByteArray("TrayPopup");
        // The subtitle is optional and is dereferenced unchecked, so this row needs the idle state
        // with all permissions granted, where a hint exists.
        QTest::newRow("popup: hint names the hotkey after translation")
            << Text([] { return *statusPresentation(TolkaState::idle(), true, QStringLiteral("Right Ctrl")).subtitle; })
            << "Hold Right Ctrl, or double-tap for hands-free"
            << "[Hold Right Ctrl, or double-tap for hands-free]" << QByteArray("TrayPopup");
        QTest::newRow("popup: a missing permission")
            << Text([] { return missingPermissions(PermissionSnapshot{}).first(); }) << "Microphone access needed"
            << "[Microphone access needed]" << QByteArray("TrayPopup");
        QTest::newRow("overlay: recording")
            << Text([] { return overlayPresentation(TolkaState::recording(), QString()).title; }) << "Listening"
            << "[Listening]" << QByteArray("Overlay");
        QTest::newRow("settings: tone label") << Text([] { return toneLabel(TextTone::Polite); }) << "Polite"
                                              << "[Polite]" << QByteArray("Settings");
        QTest::newRow("settings: permission row")
            << Text([] { return permissionRows(PermissionSnapshot{}).first().title; }) << "Microphone"
            << "[Microphone]" << QByteArray("Settings");
    }

    void followsTheInstalledTranslator()
    {
        QFETCH(Text, text);
        QFETCH(QString, untranslated);
        QFETCH(QString, translated);
        QFETCH(QByteArray, context);

        // The same function is called before, during and after the installation. The last
        // comparison fails if a translated text was kept from the second call.
        QCOMPARE(text(), untranslated);
        // Lives on the stack: if a check below fails and returns early, the QTranslator destructor
        // takes it out of the application, so later rows start without it.
        BracketTranslator translator;
        QVERIFY(QCoreApplication::installTranslator(&translator));
        QCOMPARE(text(), translated);
        QCOMPARE(translator.lastContext, context);
        QVERIFY(QCoreApplication::removeTranslator(&translator));
        QCOMPARE(text(), untranslated);
    }
};

// Creates a QCoreApplication, which installTranslator() needs, but no GUI application, so the test
// runs without a display.
QTEST_GUILESS_MAIN(TranslatedTextsTest)
#include "test_translated_texts.moc"
