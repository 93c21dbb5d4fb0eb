// The permissions manager over a fake backend: the status mapping,
// allGranted, notifications, and what each request touches.

#include "readiness/PermissionsManager.h"

#include "CoordinatorFakes.h"

#include <QTest>

using namespace tolka;
using namespace tolka::test;

namespace {

// Stores the answer once the task ends; until then the optional stays empty, which a plain bool
// could not show. QCoro tasks start running when called, so with a backend that answers at once
// the result is there when this returns. The optional is held by reference and must outlive the
// coroutine.
QCoro::Task<> capture(QCoro::Task<bool> task, std::optional<bool> &result)
{
    result = co_await std::move(task);
}

} // namespace

// Each test sets the fake's raw values, builds a manager on it and compares what the manager
// reports. The test and the manager share the backend, so a test can change the facts later and
// see which calls pick the change up.
class PermissionsManagerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void mapping_data()
    {
        QTest::addColumn<int>("raw");
        QTest::addColumn<SimpleStatus>("status");
        QTest::newRow("0 not determined") << 0 << SimpleStatus::NotDetermined;
        // Audio and speech swap the meaning of 1 and 2. Both end as Denied, so one mapping serves
        // both.
        QTest::newRow("1 restricted (audio) or denied (speech)") << 1 << SimpleStatus::Denied;
        QTest::newRow("2 denied (audio) or restricted (speech)") << 2 << SimpleStatus::Denied;
        QTest::newRow("3 authorized") << 3 << SimpleStatus::Granted;
        // Numbers outside 0 to 3, on either side, read as not determined rather than as a refusal.
        QTest::newRow("4 undefined") << 4 << SimpleStatus::NotDetermined;
        QTest::newRow("-1 undefined") << -1 << SimpleStatus::NotDetermined;
    }

    void mapping()
    {
        QFETCH(int, raw);
        // The same expected status is checked three ways: from the bare function, then through the
        // manager for the microphone and for speech.
        QTEST(simpleStatusFromRaw(raw), "status");
        auto backend = std::make_shared<FakePermissionBackend>();
        backend->microphone = raw;
        backend->speech = raw;
        PermissionsManager manager(backend);
        QTEST(manager.microphoneStatus(), "status");
        QTEST(manager.speechRecognitionStatus(), "status");
    }

    void allGranted_data()
    {
        QTest::addColumn<int>("microphone");
        QTest::addColumn<int>("speech");
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<bool>("all");
        QTest::newRow("all three") << 3 << 3 << true << true;
        // Each of the next three rows spoils one condition and leaves the other two met, so a
        // condition left out of allGranted would fail its own row.
        QTest::newRow("no Accessibility trust") << 3 << 3 << false << false;
        QTest::newRow("microphone denied") << 2 << 3 << true << false;
        QTest::newRow("speech not determined") << 3 << 0 << true << false;
        QTest::newRow("none") << 0 << 1 << false << false;
    }

    void allGranted()
    {
        auto backend = std::make_shared<FakePermissionBackend>();
        QFETCH(int, microphone);
        QFETCH(int, speech);
        QFETCH(bool, trusted);
        // Set before the manager is built, because it takes its first reading then and no refresh
        // follows here.
        backend->microphone = microphone;
        backend->speech = speech;
        backend->trusted = trusted;
        PermissionsManager manager(backend);
        QTEST(manager.allGranted(), "all");
    }

    void refreshNotifiesThreeTimesEvenWhenNothingChanged()
    {
        auto backend = std::make_shared<FakePermissionBackend>();
        PermissionsManager manager(backend);
        int notifications = 0;
        const auto subscription = subscribe(manager, [&] { ++notifications; });
        manager.refresh();
        // Three for one refresh, although the backend still holds the values read at construction.
        QCOMPARE(notifications, 3);
        backend->microphone = 2;
        manager.refresh();
        // Only the microphone changed, yet the second refresh adds three again: 3 + 3 = 6.
        QCOMPARE(notifications, 6);
        QCOMPARE(manager.microphoneStatus(), SimpleStatus::Denied);
    }

    void microphoneRequestReturnsTheAnswerAndRefreshes_data()
    {
        QTest::addColumn<int>("after");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<SimpleStatus>("status");
        QTest::newRow("granted") << 3 << true << SimpleStatus::Granted;
        QTest::newRow("refused") << 2 << false << SimpleStatus::Denied;
    }

    void microphoneRequestReturnsTheAnswerAndRefreshes()
    {
        QFETCH(int, after);
        auto backend = std::make_shared<FakePermissionBackend>();
        backend->microphone = 0;
        // The status the fake moves to when asked. It starts at 0, so a manager that did not read
        // again after the request would still show NotDetermined.
        backend->microphoneAfterRequest = after;
        PermissionsManager manager(backend);
        int notifications = 0;
        const auto subscription = subscribe(manager, [&] { ++notifications; });
        std::optional<bool> result;
        auto task = capture(manager.requestMicrophonePermission(), result);
        // No event loop runs here, so the coroutine must have finished already. The check also
        // guards the dereference on the next line.
        QVERIFY(result.has_value());
        QTEST(*result, "answer");
        QTEST(manager.microphoneStatus(), "status");
        // The same count as for one refresh, so the request refreshes once.
        QCOMPARE(notifications, 3);
    }

    void speechRequestIsTrueOnlyWhenAuthorized_data()
    {
        QTest::addColumn<int>("after");
        QTest::addColumn<bool>("answer");
        QTest::newRow("authorized") << 3 << true;
        QTest::newRow("denied") << 1 << false;
        // 7 is not a known status. It must not count as a yes, and the status expected for it
        // below is NotDetermined, as for the other undefined numbers.
        QTest::newRow("undefined") << 7 << false;
    }

    void speechRequestIsTrueOnlyWhenAuthorized()
    {
        QFETCH(int, after);
        auto backend = std::make_shared<FakePermissionBackend>();
        backend->speech = 0;
        backend->speechAfterRequest = after;
        PermissionsManager manager(backend);
        std::optional<bool> result;
        auto task = capture(manager.requestSpeechRecognitionPermission(), result);
        QVERIFY(result.has_value());
        QTEST(*result, "answer");
        QCOMPARE(manager.speechRecognitionStatus(), simpleStatusFromRaw(after));
    }

    void accessibilityRequestTouchesOnlyTrust()
    {
        auto backend = std::make_shared<FakePermissionBackend>();
        // Microphone and speech keep the fake's own starting values, which read as granted; the
        // end of the test relies on that.
        backend->trusted = false;
        PermissionsManager manager(backend);
        QVERIFY(!manager.accessibilityGranted());
        backend->trusted = true;
        // Changed behind the manager's back: a request must not re-read them.
        backend->microphone = 0;
        // The manager has already read both as granted, so a full refresh would now turn them into
        // NotDetermined and Denied.
        backend->speech = 1;
        int notifications = 0;
        const auto subscription = subscribe(manager, [&] { ++notifications; });
        manager.requestAccessibilityPermission();
        QVERIFY(manager.accessibilityGranted());
        // One announcement, for trust alone, where a refresh makes three.
        QCOMPARE(notifications, 1);
        QCOMPARE(manager.microphoneStatus(), SimpleStatus::Granted);
        QCOMPARE(manager.speechRecognitionStatus(), SimpleStatus::Granted);
        // The list holds every call the fake noted, so an extra request for the microphone or for
        // speech would show here.
        QCOMPARE(backend->calls, QStringList{"accessibility"});
    }

    void settingsAreOpenedThroughTheBackend()
    {
        auto backend = std::make_shared<FakePermissionBackend>();
        PermissionsManager manager(backend);
        manager.openMicrophoneSettings();
        manager.openAccessibilitySettings();
        // The extra parentheses keep the macro from splitting its arguments at the comma inside
        // the braces.
        QCOMPARE(backend->calls, (QStringList{"open microphone", "open accessibility"}));
    }
};

QTEST_GUILESS_MAIN(PermissionsManagerTest)
#include "test_permissions_manager.moc"
