// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Every view loads offscreen without a single QML warning, in every state it
// can show; the views' controls reach their view models; the recording
// card's controller makes one panel and sizes it from its content. Saves a
// screenshot of each state under screenshots/ beside the test binary.

#include "CoordinatorFakes.h"
#include "FakeAutostart.h"

#include "ui/IconFont.h"
#include "ui/TrayPopupWindow.h"
#include "ui/RecentDictationsViewModel.h"
#include "ui/RecordingOverlayController.h"
#include "ui/SettingsWindow.h"
#include "ui/Symbols.h"
#include "ui/ViewEngine.h"

#include <QAbstractItemModelTester>
#include <QCursor>
#include <QDir>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTextLayout>

using namespace tolka;
using namespace tolka::test;

namespace {

// The message handler is a plain function with no user data, so it finds its list through this
// global. It points at the fixture's m_warnings from initTestCase to cleanupTestCase; while it is
// null, messages are passed on without being gathered.
QStringList *collectedWarnings = nullptr;
QtMessageHandler previousHandler = nullptr;

// Qt's offscreen platform cannot raise windows; that is all it says.
bool isPlatformNoise(const QString &message)
{
    return message.contains(QLatin1String("This plugin does not support"));
}

// Gathers what plain qWarning calls report, such as the one in shownIcons, into the same list the
// engine's warnings go to. cleanup() then turns any entry into a test failure.
void collectWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Debug and info messages don't count as failures; warnings and everything more severe do.
    if (collectedWarnings && type != QtDebugMsg && type != QtInfoMsg && !isPlatformNoise(message))
        collectedWarnings->append(message);
    // The earlier handler still gets every message, ignored ones too, so the test log stays
    // complete.
    if (previousHandler)
        previousHandler(type, context, message);
}

QString screenshotPath(const QString &name)
{
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    // mkpath also succeeds when the folder is already there, so each screenshot can call it.
    QDir().mkpath(folder);
    return folder + QLatin1Char('/') + name + QStringLiteral(".png");
}

// The QVERIFY macros return from this helper only: a failure marks the running test as failed, but
// the caller carries on with its next line.
void saveScreenshot(QQuickView &window, const QString &name)
{
    // The content follows a new window size once the resize is delivered.
    QVERIFY(QTest::qWaitFor([&] { return window.rootObject()->size() == QSizeF(window.size()); }));
    const QImage image = window.grabWindow();
    // The name is the failure message, since one test saves many screenshots and the line alone
    // would not tell which state failed.
    QVERIFY2(!image.isNull(), qPrintable(name));
    QVERIFY2(image.save(screenshotPath(name)), qPrintable(name));
}

// How many glyphs the icon font draws for the text. An icon name the font
// does not know stays a row of letters.
qsizetype glyphCount(const QString &text)
{
    // Works only after initTestCase has loaded the icon font; with another family the names would
    // be drawn as letters.
    QFont font(iconFontFamily());
    font.setPixelSize(16);
    QTextLayout layout(text, font);
    // glyphRuns() is empty until a line has been laid out, so the begin, create and end calls must
    // all come first.
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    qsizetype glyphs = 0;
    // One line can be split into several runs, so their glyphs are added up. A name the font knows
    // is drawn as a single glyph, which gives 1.
    for (const QGlyphRun &run : layout.glyphRuns())
        glyphs += run.glyphIndexes().size();
    return glyphs;
}

// The icons shown under the item, each checked to be one glyph of the
// icon font.
QStringList shownIcons(QQuickItem *item)
{
    QStringList icons;
    // An invisible item ends the walk for its whole subtree, so icons of hidden pages or rows are
    // not listed.
    if (!item->isVisible())
        return icons;
    // A text item with a symbol property is an icon; shownTexts uses the same property to leave
    // icons out.
    if (item->inherits("QQuickText") && item->property("symbol").isValid()) {
        const QString icon = item->property("symbol").toString();
        // The warning does not stop the walk. It goes through collectWarnings into m_warnings, and
        // cleanup() fails the test with the icon's name.
        if (glyphCount(icon) != 1)
            qWarning("icon \"%s\" is not a glyph of the icon font", qPrintable(icon));
        icons << icon;
    }
    for (QQuickItem *child : item->childItems())
        icons << shownIcons(child);
    return icons;
}

// The visible text item that shows exactly text, or none.
QQuickItem *textItemShowing(QQuickItem *item, const QString &text)
{
    if (!item->isVisible())
        return nullptr;
    // Compares the text property, which keeps the full string even when the item draws it elided.
    // A caller that needs the whole text on screen has to check truncated as well.
    if (item->inherits("QQuickText") && item->property("text").toString() == text)
        return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = textItemShowing(child, text))
            return found;
    return nullptr;
}

// Every text the item and its children show.
QStringList shownTexts(QQuickItem *item)
{
    QStringList texts;
    // Unlike shownIcons, this does not look at visibility, so texts of hidden items are in the
    // list too.
    if (item->inherits("QQuickText") && !item->property("symbol").isValid())
        texts << item->property("text").toString();
    for (QQuickItem *child : item->childItems())
        texts << shownTexts(child);
    return texts;
}

// A text that names another platform instead of saying the Linux fact.
QString namesAnotherPlatform(const QStringList &texts)
{
    // Matched as case-sensitive substrings: "this machine" passes, while a text starting with
    // "Machine" would be caught by "Mac".
    static const QStringList names{"Apple", "Mac",       "macOS", "System Settings", "Foundation Models",
                                   "Globe", "\U0001F310"};
    // Returns the first offending text, not just a flag, so that comparing the result with an
    // empty string prints it on failure.
    for (const QString &text : texts)
        for (const QString &name : names)
            if (text.contains(name))
                return text;
    return QString();
}

CleanupAvailability availabilityWith(std::optional<QString> message)
{
    CleanupAvailability availability;
    // The message is captured by value because the function is called long after this parameter is
    // gone.
    availability.availabilityMessage = [message] { return message; };
    availability.probeNow = []() -> QCoro::Task<> { co_return; };
    return availability;
}

} // namespace

// Qt Test runs the private slots in the order they are declared, with init() and cleanup() around
// each. All tests share one process and one QML engine, so a library loaded by one test stays
// loaded for the next; that is why popupLoadsNoQuickControls has to remain the first.
class ViewsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QQmlEngine> m_engine;
    // Filled from two sources, the engine's warnings signal and the message handler. Emptied
    // before each test and required to be empty after it.
    QStringList m_warnings;

public:
    // QTEST_MAIN calls this before it creates the application object. The graphics API has to be
    // chosen before the first Quick window sets up its scene graph; later calls have no effect.
    static void initMain()
    {
        // The software renderer draws offscreen on any machine, with or
        // without a GPU.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        // The font comes before the engine and the views, since both the views and glyphCount draw
        // with it. A failure here makes Qt Test skip all the tests.
        QVERIFY2(loadIconFont(&error), qPrintable(error));
        m_engine = makeViewEngine();
        connect(m_engine.get(), &QQmlEngine::warnings, this, [this](const QList<QQmlError> &warnings) {
            for (const QQmlError &warning : warnings)
                m_warnings << warning.toString();
        });
        collectedWarnings = &m_warnings;
        // Installing a handler returns the one it replaces, which collectWarnings forwards to and
        // cleanupTestCase puts back.
        previousHandler = qInstallMessageHandler(collectWarnings);
    }

    void cleanupTestCase()
    {
        // The handler is taken out before the pointer is cleared, and both happen while m_warnings
        // still exists, so no late message is written to a destroyed list.
        qInstallMessageHandler(previousHandler);
        collectedWarnings = nullptr;
    }

    void init() { m_warnings.clear(); }

    void cleanup()
    {
        // Delivers what the test left queued, so a late warning counts against the test that
        // caused it instead of being cleared by the next init(). The test's own windows are
        // already destroyed here, so warnings from their teardown count too.
        QCoreApplication::processEvents();
        QVERIFY2(m_warnings.isEmpty(), qPrintable(m_warnings.join(QLatin1Char('\n'))));
    }

    // Qt Quick Controls cost the resident app about 5 MiB, so the popup,
    // shown at start where there is no tray, is built without them. First,
    // before any view here loads them.
    void popupLoadsNoQuickControls()
    {
        CoordinatorFixture f;
        TrayPopupWindow popup(DictationStatus::of(*f.coordinator), *f.settings, *f.readiness, *m_engine, {}, {},
                              TrayPopupWindow::Mode::Popup);
        popup.showAt(QRect(400, 0, 24, 24));
        QVERIFY(QTest::qWaitForWindowExposed(&popup.window()));
        // On Linux this file lists every library mapped into the process, so it shows whether
        // loading the popup's QML pulled in the controls, directly or through an import.
        QFile maps(QStringLiteral("/proc/self/maps"));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        const QByteArray mapped = maps.readAll();
        QVERIFY(!mapped.contains("libQt6QuickTemplates2"));
        QVERIFY(!mapped.contains("libQt6QuickControls2"));
    }

    void trayIconsAreGlyphsOfTheIconFont()
    {
        // All five states are tried, because the icon is chosen per state and a misspelt name
        // would otherwise show up only in that state.
        for (const TolkaState &state : {TolkaState::idle(), TolkaState::recording(), TolkaState::processing(),
                                        TolkaState::inserting(), TolkaState::error("x")})
            QCOMPARE(glyphCount(trayPopupSymbol(state)), 1);
        // The counter-check: a name the font lacks must give several glyphs, or the comparisons
        // above would prove nothing.
        QVERIFY(glyphCount(QStringLiteral("no_such_icon")) > 1);
    }

    // One popup is taken through all states in a row, each step starting from the state the last
    // one left, so the steps can't be reordered freely. The fakes' gates hold the coordinator in
    // states that would otherwise pass too quickly to capture.
    void popupInEveryState()
    {
        CoordinatorFixture f;
        QStringList actions;
        TrayPopupViewModel::Actions callbacks;
        callbacks.openSettings = [&] { actions << "settings"; };
        callbacks.quit = [&] { actions << "quit"; };
        TrayPopupWindow popup(DictationStatus::of(*f.coordinator), *f.settings, *f.readiness, *m_engine, callbacks, {},
                              TrayPopupWindow::Mode::Popup);
        QQuickView &window = popup.window();
        popup.showAt(QRect(400, 0, 24, 24));
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.width(), 280);

        // The window follows its content's height once the layout settles,
        // at the next frame.
        auto settled = [&] { return window.height() == qRound(window.rootObject()->implicitHeight()); };
        // Returns the window's settled height, or -1 when the height never matches the content or
        // no icon is visible.
        auto shoot = [&](const QString &name) -> int {
            // Grabbing draws a frame, which settles the layouts.
            window.grabWindow();
            if (!QTest::qWaitFor(settled))
                return -1;
            saveScreenshot(window, QStringLiteral("popup-") + name);
            // An icon that is not a glyph warns, and the warning fails the test.
            if (shownIcons(window.rootObject()).isEmpty())
                return -1;
            return window.height();
        };

        const int readyHeight = shoot(QStringLiteral("ready"));
        QVERIFY(readyHeight > 0);

        f.permissions->soundInput = SoundInput::Unknown;
        f.permissions->pasteKeystrokes = PasteKeystrokes::no(QStringLiteral("No X display"));
        // The fakes' new values reach the popup only through a refresh of the readiness.
        f.readiness->refresh();
        const int missingHeight = shoot(QStringLiteral("needs-permissions"));
        // The window's height follows its content.
        QVERIFY(missingHeight > readyHeight);

        f.permissions->soundInput = SoundInput::Ready;
        f.permissions->pasteKeystrokes = PasteKeystrokes::yes();
        f.readiness->refresh();
        window.grabWindow();
        // Back to exactly the first height: the popup must shrink again and not only grow. Retried
        // because the resize comes after the frame.
        QTRY_COMPARE(window.height(), readyHeight);

        // No transcript has arrived yet, so this is the recording state without text; the next
        // screenshot has a text long enough to need wrapping.
        f.coordinator->startRecording();
        shoot(QStringLiteral("recording-empty"));
        f.transcription->onTranscript(
            QStringLiteral("so the plan for tomorrow is to meet at nine, go over the launch checklist, and then "
                           "walk through every open question from the review before lunch"));
        shoot(QStringLiteral("recording"));

        // Both gates are closed before recording stops. The first holds the coordinator in
        // processing; once it opens, the second holds it in inserting.
        f.transcription->stopGate.close();
        f.inserter->gate.close();
        f.coordinator->stopRecording();
        shoot(QStringLiteral("processing"));
        f.transcription->stopGate.open();
        QCOMPARE(f.coordinator->state(), TolkaState::inserting());
        shoot(QStringLiteral("inserting"));
        // Set before the gate opens, because the held insertion then finds pasting unavailable and
        // ends in an error.
        f.inserter->pasteAvailable = false;
        f.inserter->gate.open();
        QVERIFY(f.coordinator->state().isError());
        shoot(QStringLiteral("error"));
        f.coordinator->startRecording();
        // With nothing transcribed, stopping leads to the no-speech error, a different message
        // from the paste failure above.
        f.transcription->transcript.clear();
        f.coordinator->stopRecording();
        shoot(QStringLiteral("error-no-speech"));

        // The rows' shortcuts, with this keyboard's Ctrl.
        window.requestActivate();
        // Key events reach the shortcuts only in an active window.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTest::keyClick(&window, Qt::Key_Comma, Qt::ControlModifier);
        QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
        QCOMPARE(actions, (QStringList{"settings", "quit"}));
    }

    void popupListsRecentDictations()
    {
        CoordinatorFixture f;
        QStringList copied, pasted;
        // The first callback copies and the second pastes. The view model is declared before the
        // popup that points to it, so it is destroyed after it.
        RecentDictationsViewModel recent(f.recent,
                                         {[&](const QString &text) { copied << text; },
                                          [&](const QString &text) { pasted << text; }});
        TrayPopupWindow popup(DictationStatus::of(*f.coordinator), *f.settings, *f.readiness, *m_engine, {}, {},
                              TrayPopupWindow::Mode::Popup);
        popup.viewModel().setRecent(&recent);
        QQuickView &window = popup.window();
        popup.showAt(QRect(400, 0, 24, 24));
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Delegates are children of their items, not of their QObjects.
        std::function<void(QQuickItem *, const char *, QList<QQuickItem *> &)> collect =
            [&](QQuickItem *item, const char *name, QList<QQuickItem *> &out) {
                // Only visible items count, so a row or hint that exists but is hidden is not
                // found.
                if (item->objectName() == QLatin1String(name) && item->isVisible())
                    out << item;
                for (QQuickItem *child : item->childItems())
                    collect(child, name, out);
            };
        auto find = [&](const char *name) {
            QList<QQuickItem *> items;
            collect(window.rootObject(), name, items);
            return items;
        };
        window.grabWindow();
        // The height without any rows, against which the growth is measured once two dictations
        // are added.
        const int emptyHeight = window.height();
        QVERIFY(find("recentRow").isEmpty());

        f.recent.add(QStringLiteral("first dictation, pasted"), true);
        // Two lines on purpose: the row shows only the first, while pasting must hand over the
        // whole text.
        f.recent.add(QStringLiteral("second, not pasted\nwith a second line"), false);
        window.grabWindow();
        QTRY_VERIFY(window.height() > emptyHeight);
        saveScreenshot(window, QStringLiteral("popup-recent-dictations"));
        QTRY_COMPARE(find("recentRow").size(), 2);
        QVERIFY(shownTexts(window.rootObject()).contains(QStringLiteral("Recent dictations")));
        QVERIFY(shownTexts(window.rootObject()).contains(QStringLiteral("second, not pasted")));

        auto click = [&](QQuickItem *item) {
            // The centre is mapped to scene coordinates, which are the window's own, so the click
            // goes through real hit testing rather than calling the item's handler.
            const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
            QTest::mouseClick(&window, Qt::LeftButton, {}, centre.toPoint());
        };
        // The paste button's hint shows at once, the row's after a rest,
        // each inside the window and above the rows drawn after it.
        const auto hover = [&](QQuickItem *item) {
            QTest::mouseMove(&window, item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
        };
        // Null when there is no hint and also when there is more than one, so waiting on it
        // demands a single hint. The search starts at the window's content item because the hint
        // lies outside the root object.
        const auto shownHint = [&]() -> QQuickItem * {
            QList<QQuickItem *> hints;
            collect(window.contentItem(), "hoverHint", hints);
            return hints.size() == 1 ? hints.first() : nullptr;
        };
        hover(find("recentPaste").at(0));
        QTRY_VERIFY(shownHint());
        QCOMPARE(shownTexts(shownHint()), QStringList{recent.pasteHint()});
        // The hint's rectangle in window coordinates must lie wholly inside the window, since
        // anything beyond the edge would be cut off.
        const QRectF inWindow = shownHint()->mapRectToScene(QRectF(0, 0, shownHint()->width(), shownHint()->height()));
        QVERIFY2(QRectF(0, 0, window.width(), window.height()).contains(inWindow),
                 qPrintable(QDebug::toString(inWindow)));
        // As a child of the content item, not of its row, the hint is not covered by the rows
        // drawn later.
        QCOMPARE(shownHint()->parentItem(), window.contentItem());
        hover(find("recentRow").at(1));
        // Only the end is compared, as the row's hint may carry other text before the copy hint.
        // The hint is looked up again on each try because it may be gone in between.
        QTRY_VERIFY(shownHint() && shownTexts(shownHint()).join(QString()).endsWith(recent.copyHint()));
        saveScreenshot(window, QStringLiteral("popup-row-hint"));

        // The newest is on top, so row 1 is the dictation added first.
        click(find("recentRow").at(1));
        QCOMPARE(copied, QStringList{"first dictation, pasted"});
        click(find("recentPaste").at(0));
        QCOMPARE(pasted, QStringList{"second, not pasted\nwith a second line"});
        // Still one copy: a click on the paste button must not also trigger the copying of the row
        // beneath it.
        QCOMPARE(copied.size(), 1);
        // A new dictation adds its own row; the rows already shown stay.
        const QList<QQuickItem *> before = find("recentRow");
        f.recent.add(QStringLiteral("third"), true);
        QTRY_COMPARE(find("recentRow").size(), 3);
        // Compares item pointers, not texts. The two old rows must be the same objects moved down
        // by one, which a rebuilt list would not give.
        QCOMPARE(find("recentRow").mid(1), before);

        click(find("recentClear").at(0));
        // The list empties at once; the items leave the scene later, so the next check retries.
        QVERIFY(f.recent.entries().isEmpty());
        QTRY_VERIFY(find("recentRow").isEmpty());
    }

    // The rows follow the list a row at a time: a new dictation is one row
    // inserted on top, and the oldest goes when the list is full.
    void recentRowsChangeOneRowAtATime()
    {
        RecentDictations list{QString(), false};
        RecentDictationsViewModel viewModel(list, {});
        RecentDictationRows &rows = *viewModel.rows();
        // Checks the model's signals and indexes on every change and reports a broken rule as a
        // test failure.
        QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy inserted(&rows, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&rows, &QAbstractItemModel::rowsRemoved);
        QSignalSpy reset(&rows, &QAbstractItemModel::modelReset);
        const QDateTime time(QDate(2026, 3, 4), QTime(14, 5));
        // One more than fits. The numbers run from 0 to capacity, so the last addition pushes out
        // "dictation 0", leaving number capacity on top and "dictation 1" at the bottom.
        for (int i = 0; i < RecentDictations::capacity + 1; ++i)
            list.add(QStringLiteral("dictation %1\nmore").arg(i), i % 2 == 0, time);
        QCOMPARE(inserted.size(), RecentDictations::capacity + 1);
        // The signal carries the parent, the first and the last row; 0 and 0 mean a single row put
        // on top.
        for (const QList<QVariant> &arguments : std::as_const(inserted))
            QCOMPARE((QList<int>{arguments.at(1).toInt(), arguments.at(2).toInt()}), (QList<int>{0, 0}));
        QCOMPARE(removed.size(), 1);
        // The index shows the order: in a full list the oldest is at capacity - 1 and goes before
        // the new row comes in. Removed afterwards, it would be at capacity.
        QCOMPARE(removed.first().at(1).toInt(), RecentDictations::capacity - 1);
        // A reset would make the view throw away and rebuild every row.
        QCOMPARE(reset.size(), 0);

        QCOMPARE(rows.rowCount(), RecentDictations::capacity);
        const QModelIndex top = rows.index(0);
        QCOMPARE(rows.data(top, RecentDictationRows::TextRole).toString(),
                 QStringLiteral("dictation %1\nmore").arg(RecentDictations::capacity));
        QCOMPARE(rows.data(top, RecentDictationRows::PreviewRole).toString(),
                 QStringLiteral("dictation %1").arg(RecentDictations::capacity));
        QCOMPARE(rows.data(top, RecentDictationRows::TimeRole).toString(),
                 time.toLocalTime().toString(QStringLiteral("HH:mm")));
        // The top entry has number capacity, and even numbers were added as pasted, so this holds
        // as long as the capacity is even.
        QCOMPARE(rows.data(top, RecentDictationRows::LandedRole).toBool(), true);
        QCOMPARE(rows.data(top, RecentDictationRows::StatusRole).toString(), QStringLiteral("Pasted"));
        QCOMPARE(rows.data(rows.index(RecentDictations::capacity - 1), RecentDictationRows::TextRole).toString(),
                 QStringLiteral("dictation 1\nmore"));

        list.clear();
        QCOMPARE(rows.rowCount(), 0);
        QVERIFY(!viewModel.hasRows());
    }

    void popupShowsALongErrorWhole()
    {
        CoordinatorFixture f;
        TrayPopupWindow popup(DictationStatus::of(*f.coordinator), *f.settings, *f.readiness, *m_engine, {}, {},
                              TrayPopupWindow::Mode::Popup);
        QQuickView &window = popup.window();
        popup.showAt(QRect(400, 0, 24, 24));
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The audio engine refuses to start, so startRecording() ends in the error state straight
        // away.
        f.engine->startFailure = QStringLiteral("the sound server went away (Connection terminated)");
        f.coordinator->startRecording();
        const QString message = f.coordinator->lastErrorText();
        QVERIFY(message.startsWith(QStringLiteral("Couldn't start audio capture: ")));
        window.grabWindow();

        QQuickItem *shown = textItemShowing(window.rootObject(), message);
        QVERIFY2(shown, "the error's message is not shown");
        // Finding the text is not enough, since an elided item keeps the full string in its text
        // property.
        QCOMPARE(shown->property("truncated").toBool(), false);
        // Wider than the popup on one line, so it takes more than one.
        QVERIFY(shown->property("lineCount").toInt() > 1);
    }

    void settingsWindowTabs()
    {
        CoordinatorFixture f;
        f.permissions->soundInput = SoundInput::Missing;
        f.permissions->pasteKeystrokes = PasteKeystrokes::no(QStringLiteral("No X display"));
        f.readiness->refresh();
        f.settings->setAiCleanupEnabled(false);
        FakeAutostart autostart;
        SettingsWindow settings(*f.settings, *f.readiness, *m_engine,
                                availabilityWith(QStringLiteral("The local language model server is not running.")),
                                autostart, {});
        QQuickView &window = settings.window();
        settings.present();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The size is checked again on the other tabs: switching must not resize the window.
        QCOMPARE(window.size(), QSize(440, 360));

        saveScreenshot(window, QStringLiteral("settings-general"));
        QStringList texts = shownTexts(window.rootObject());
        QVERIFY(
            texts.contains(QStringLiteral("Uses a language model running on this computer to remove filler words "
                                          "and fix punctuation. When off, only basic local formatting is applied.")));
        QVERIFY(shownIcons(window.rootObject()).contains(QStringLiteral("format_list_bulleted")));
        settings.viewModel().setCurrentTab(SettingsViewModel::DictionaryTab);
        QCoreApplication::processEvents();
        saveScreenshot(window, QStringLiteral("settings-dictionary"));
        QCOMPARE(window.size(), QSize(440, 360));

        // Type into the field and press Return.
        auto *field = window.rootObject()->findChild<QQuickItem *>(QStringLiteral("newWordField"));
        QVERIFY(field);
        window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        field->forceActiveFocus();
        // QByteArray stops before the literal's closing null character, which a loop over the bare
        // literal would also type. The spaces around the word test the trimming.
        for (char c : QByteArray("  Kubernetes  "))
            QTest::keyClick(&window, c);
        QVERIFY(settings.viewModel().dictionary()->canAdd());
        QTest::keyClick(&window, Qt::Key_Return);
        QCOMPARE(f.settings->dictionaryWords().last(), QStringLiteral("Kubernetes"));
        QCOMPARE(field->property("text").toString(), QString());
        auto *add = window.rootObject()->findChild<QQuickItem *>(QStringLiteral("addButton"));
        QVERIFY(add);
        QVERIFY(!add->isEnabled());

        // Select two rows and press Delete.
        const QStringList before = f.settings->dictionaryWords();
        // The selection below uses rows 0 and 2, so at least three words are needed.
        QVERIFY(before.size() >= 3);
        settings.viewModel().dictionary()->selectRow(0, false);
        // The true adds this row to the selection instead of replacing it; both rows are gone
        // after Delete.
        settings.viewModel().dictionary()->selectRow(2, true);
        QCoreApplication::processEvents();
        saveScreenshot(window, QStringLiteral("settings-dictionary-selection"));
        auto *list = window.rootObject()->findChild<QQuickItem *>(QStringLiteral("wordList"));
        QVERIFY(list);
        list->forceActiveFocus();
        QTest::keyClick(&window, Qt::Key_Delete);
        QStringList expected = before;
        // The higher index goes first; removing row 0 first would shift the word at 2 down to 1.
        expected.removeAt(2);
        expected.removeAt(0);
        QCOMPARE(f.settings->dictionaryWords(), expected);

        settings.viewModel().setCurrentTab(SettingsViewModel::PrivacyTab);
        QCoreApplication::processEvents();
        saveScreenshot(window, QStringLiteral("settings-privacy"));
        QVERIFY(shownIcons(window.rootObject()).contains(QStringLiteral("verified_user")));
        // Added to the texts gathered on the General tab, so the check for other platforms' names
        // covers both.
        texts << shownTexts(window.rootObject());
        QVERIFY(texts.contains(QStringLiteral("Audio and transcripts are processed locally on this computer.")));
        QCOMPARE(namesAnotherPlatform(texts), QString());
        QCOMPARE(window.size(), QSize(440, 360));

        // A check that has not answered yet.
        f.permissions->gate.close();
        f.readiness->refresh();
        QCoreApplication::processEvents();
        saveScreenshot(window, QStringLiteral("settings-privacy-checking"));
        f.permissions->gate.open();
    }

    void unsavedSettingShowsItsErrorAndTheStoredValue()
    {
        auto owned = std::make_unique<MemorySettingsStore>();
        // The settings take ownership of the store, but the object itself does not move, so this
        // reference stays valid for as long as stored lives.
        MemorySettingsStore &store = *owned;
        store.failure = QStringLiteral("/home/u/.config/tolka/settings.json: No space left on device");
        TolkaSettings stored(std::move(owned));
        ReadinessManager permissions(std::make_shared<FakeReadinessBackend>());
        FakeAutostart autostart;
        SettingsWindow settings(stored, permissions, *m_engine, availabilityWith(std::nullopt), autostart, {});
        QQuickView &window = settings.window();
        settings.present();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        auto *row = window.rootObject()->findChild<QQuickItem *>(QStringLiteral("aiCleanupSwitch"));
        QVERIFY(row);
        QQuickItem *control = nullptr;
        // The row wraps the actual switch, which has no object name of its own here, so it is
        // found by its type among the direct children.
        for (QQuickItem *child : row->childItems())
            if (child->inherits("QQuickSwitch"))
                control = child;
        QVERIFY(control);
        QVERIFY(control->property("checked").toBool());
        QTest::mouseClick(&window, Qt::LeftButton, {},
                          control->mapToScene(QPointF(control->width() / 2, control->height() / 2)).toPoint());
        // The attempt is recorded even though the store refused it, which proves that the click
        // got as far as the store.
        QCOMPARE(store.writes, QStringList{"tolka.aiCleanupEnabled"});

        // Still on, as stored, with the reason on the line above it.
        QVERIFY(control->property("checked").toBool());
        QVERIFY(stored.aiCleanupEnabled());
        auto *error = window.rootObject()->findChild<QQuickItem *>(QStringLiteral("cleanupError"));
        QVERIFY(error);
        QTRY_VERIFY(error->isVisible());
        saveScreenshot(window, QStringLiteral("settings-general-unsaved"));

        // Saved once the disk takes it: the switch goes off and the line goes.
        store.failure.reset();
        QTest::mouseClick(&window, Qt::LeftButton, {},
                          control->mapToScene(QPointF(control->width() / 2, control->height() / 2)).toPoint());
        // The second click starts from "on" again, since the refused one changed nothing, so it
        // turns the setting off.
        QVERIFY(!control->property("checked").toBool());
        QVERIFY(!stored.aiCleanupEnabled());
        QTRY_VERIFY(!error->isVisible());
    }

    void overlayInEveryState()
    {
        CoordinatorFixture f;
        RecordingOverlayController controller(DictationStatus::of(*f.coordinator), *m_engine, {});
        // Hiding before anything was shown must do nothing, and above all must not create the
        // panel.
        controller.hide();
        QVERIFY(!controller.panel());

        QScreen *screen = QGuiApplication::primaryScreen();
        // The positions below are measured on the primary screen, so the cursor is placed there
        // first.
        QCursor::setPos(screen->geometry().center());
        f.coordinator->startRecording();
        controller.show();
        QQuickView *panel = controller.panel();
        QVERIFY(panel);
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        // The card appears while the user dictates into another window, so it must not take the
        // keyboard focus from it.
        QVERIFY(panel->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
        QVERIFY(panel->flags().testFlag(Qt::WindowStaysOnTopHint));
        // Only the dot and "Listening": the narrowest, lowest card.
        QCOMPARE(panel->size(), QSize(220, 50));
        const QRect available = screen->availableGeometry();
        QCOMPARE(panel->geometry().center().x(), available.center().x());
        // QRect::bottom() is one less than the true edge, hence the + 1 on both sides. With an
        // available area 800 high from 0, the edge is 800, the card ends at 710, and at 50 high it
        // starts at 660.
        QCOMPARE(panel->geometry().bottom() + 1, available.bottom() + 1 - 90);
        saveScreenshot(*panel, QStringLiteral("overlay-recording-empty"));

        // Long enough to reach the card's full width of 360 and wrap onto more lines.
        f.transcription->onTranscript(QStringLiteral("please send the quarterly numbers to the whole team ").repeated(4)
                                      + QStringLiteral("before the end of the day"));
        controller.show();
        QCOMPARE(controller.panel(), panel);
        QCOMPARE(panel->width(), 360);
        QVERIFY(panel->height() > 50);
        // The bottom edge stays where it was, so a growing card extends upwards.
        QCOMPARE(panel->geometry().bottom() + 1, available.bottom() + 1 - 90);
        saveScreenshot(*panel, QStringLiteral("overlay-recording"));

        f.transcription->stopGate.close();
        f.coordinator->stopRecording();
        controller.show();
        // The transcript's size must not linger: the same panel shrinks back to the smallest card.
        QCOMPARE(panel->size(), QSize(220, 50));
        saveScreenshot(*panel, QStringLiteral("overlay-processing"));

        // Closed before the transcription is released, or the insertion would run through before
        // its screenshot.
        f.inserter->gate.close();
        f.transcription->stopGate.open();
        controller.show();
        saveScreenshot(*panel, QStringLiteral("overlay-inserting"));
        f.inserter->pasteAvailable = false;
        f.inserter->gate.open();
        controller.show();
        saveScreenshot(*panel, QStringLiteral("overlay-error"));

        controller.hide();
        QVERIFY(!panel->isVisible());
        // Hiding keeps the panel, so the next show() uses it again instead of loading the view
        // anew.
        QCOMPARE(controller.panel(), panel);
    }
};

// The class with Q_OBJECT is defined in this source file, so its moc output has to be included
// after it.
QTEST_MAIN(ViewsTest)
#include "test_views.moc"
