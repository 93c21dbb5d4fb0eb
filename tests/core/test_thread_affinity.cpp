// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// assertOnOwnThread: a debug build stops at a call from a thread other
// than the object's, naming the function; a call from the object's own
// thread goes on; a release build never stops. Each case runs in a child
// process, since stopping ends the process.

#include "core/ThreadAffinity.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>
#include <QThread>

using namespace tolka;

namespace {

constexpr const char *caseVariable = "TOLKA_THREAD_AFFINITY_CASE";

void checkedCall(const QObject *object)
{
    assertOnOwnThread(object);
}

// The child's side: one call, then a normal exit unless it was stopped.
int runCase(const QByteArray &name)
{
    QObject object;
    QThread other;
    if (name == "own thread") {
        checkedCall(&object);
    } else if (name == "from a worker thread") {
        std::unique_ptr<QThread> worker(QThread::create([&] { checkedCall(&object); }));
        worker->start();
        worker->wait();
    } else if (name == "object moved to a worker thread") {
        other.start();
        object.moveToThread(&other);
        checkedCall(&object);
        other.quit();
        other.wait();
    } else {
        return 2;
    }
    return 0;
}

} // namespace

class ThreadAffinityTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void callerThread_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("wrongThread");
        QTest::newRow("own thread") << QByteArray("own thread") << false;
        QTest::newRow("from a worker thread") << QByteArray("from a worker thread") << true;
        QTest::newRow("object moved to a worker thread") << QByteArray("object moved to a worker thread") << true;
    }

    void callerThread()
    {
        QFETCH(QByteArray, name);
        QFETCH(bool, wrongThread);
#ifdef QT_NO_DEBUG
        Q_UNUSED(wrongThread);
        const bool stops = false;
#else
        const bool stops = wrongThread;
#endif
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(caseVariable), QString::fromLatin1(name));
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(30000));
        const QByteArray errors = child.readAllStandardError();
        if (stops) {
            QCOMPARE(child.exitStatus(), QProcess::CrashExit);
            QVERIFY2(errors.contains("checkedCall"), errors.constData());
            QVERIFY2(errors.contains("called on a thread other than its object's"), errors.constData());
        } else {
            QCOMPARE(child.exitStatus(), QProcess::NormalExit);
            QCOMPARE(child.exitCode(), 0);
        }
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (const QByteArray name = qgetenv(caseVariable); !name.isEmpty())
        return runCase(name);
    ThreadAffinityTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_thread_affinity.moc"
