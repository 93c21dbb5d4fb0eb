// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Libraries opened at first use: what a missing library or function is
// reported as, and libcurl and libarchive themselves, mapped only once asked
// for and loaded once when many threads ask at the same moment.

#include "platform/dynamic/ArchiveLibrary.h"
#include "platform/dynamic/CurlLibrary.h"
#include "platform/dynamic/SharedLibrary.h"

#include <QFile>
#include <QTest>
#include <QtConcurrent>

#include <functional>

using namespace tolka;

namespace {

// Checks on real libraries that loading happens at first use, and on a wrapper class that failures
// are put into words. The two loaders return differently typed function tables, so an adapter for
// each turns its table into a plain Answer, and one test body then serves both. That body reads
// the process's memory map before and after eight pool threads call the loader. A library that
// anything had mapped earlier in the process would fail the first of those two checks.
bool mapped(const char *soname)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        qFatal("cannot read /proc/self/maps");
    // The slash ties the match to the start of a file name, while the end stays open: a map line
    // ending in /libcurl.so.4.8.0 counts for libcurl.so.4. The map names the real file, not the
    // link that was opened.
    return maps.readAll().contains(QByteArray("/") + soname);
}

using Functions = QList<const void *>;
// What one thread got from a loader, without the table's type. The address in functions is only
// compared, never called through.
struct Answer {
    const void *functions = nullptr;
    QString problem;
    // Empty if loading failed; a null entry stands for a function the table lacks.
    Functions resolved;
};

Answer curlAnswer()
{
    const Loaded<CurlFunctions> loaded = loadCurl();
    Answer answer{loaded.functions, loaded.problem, {}};
    // Without a table the list stays empty and problem tells why, so the test has to check for
    // emptiness as well as for null entries.
    if (const CurlFunctions *f = loaded.functions)
        answer.resolved = {
            reinterpret_cast<const void *>(f->easy_init),    reinterpret_cast<const void *>(f->easy_cleanup),
            reinterpret_cast<const void *>(f->easy_setopt),  reinterpret_cast<const void *>(f->easy_perform),
            reinterpret_cast<const void *>(f->easy_getinfo), reinterpret_cast<const void *>(f->easy_strerror),
            reinterpret_cast<const void *>(f->slist_append), reinterpret_cast<const void *>(f->slist_free_all)};
    return answer;
}

// The list is written out by hand, so a function added to ArchiveFunctions goes unchecked until it
// is added here too.
Answer archiveAnswer()
{
    const Loaded<ArchiveFunctions> loaded = loadArchive();
    Answer answer{loaded.functions, loaded.problem, {}};
    if (const ArchiveFunctions *f = loaded.functions)
        answer.resolved = {reinterpret_cast<const void *>(f->read_new),
                           reinterpret_cast<const void *>(f->read_free),
                           reinterpret_cast<const void *>(f->read_support_filter_all),
                           reinterpret_cast<const void *>(f->read_support_format_tar),
                           reinterpret_cast<const void *>(f->read_support_format_gnutar),
                           reinterpret_cast<const void *>(f->read_support_format_zip),
                           reinterpret_cast<const void *>(f->read_open_filename),
                           reinterpret_cast<const void *>(f->read_next_header),
                           reinterpret_cast<const void *>(f->read_data_block),
                           reinterpret_cast<const void *>(f->error_string),
                           reinterpret_cast<const void *>(f->entry_pathname),
                           reinterpret_cast<const void *>(f->entry_pathname_utf8),
                           reinterpret_cast<const void *>(f->entry_filetype),
                           reinterpret_cast<const void *>(f->entry_hardlink)};
    return answer;
}

} // namespace

// Test data columns travel as QVariant, which needs the type declared to Qt.
Q_DECLARE_METATYPE(std::function<Answer()>)

class LazyLoadingTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void reportsWhatIsMissing_data()
    {
        QTest::addColumn<QByteArray>("soname");
        QTest::addColumn<QByteArrayList>("symbols");
        QTest::addColumn<QString>("problem");
        QTest::addColumn<int>("resolved");
        QTest::newRow("library not installed")
            << QByteArray("libtolka-test-absent.so.7") << QByteArrayList{"strlen"}
            << QStringLiteral("libexample is not installed (Debian package libexample7)") << 0;
        // The missing name stands between two that exist, so a count of 2 shows that one failure
        // does not stop later lookups.
        QTest::newRow("library lacks a function")
            << QByteArray("libc.so.6") << QByteArrayList{"strlen", "tolka_test_no_such_function", "strcmp"}
            << QStringLiteral("the installed libexample is unusable: ") << 2;
        QTest::newRow("every function there")
            << QByteArray("libc.so.6") << QByteArrayList{"strlen", "strcmp"} << QString() << 2;
    }

    void reportsWhatIsMissing()
    {
        QFETCH(QByteArray, soname);
        QFETCH(QByteArrayList, symbols);
        QFETCH(QString, problem);
        QFETCH(int, resolved);
        SharedLibrary library(soname.constData(), QStringLiteral("libexample"), QStringLiteral("libexample7"));
        int found = 0;
        for (const QByteArray &symbol : symbols) {
            // Null again for each symbol, so a pointer found for the previous one cannot be
            // counted twice.
            void (*function)() = nullptr;
            library.resolve(function, symbol.constData());
            found += function ? 1 : 0;
        }
        QCOMPARE(found, resolved);
        // An expected text ending in a colon and a space is only a beginning; the others, the
        // empty one for success included, must match whole.
        if (problem.endsWith(QLatin1String(": "))) {
            // The loader's own words follow, naming the function.
            QVERIFY2(library.problem().startsWith(problem), qPrintable(library.problem()));
            QVERIFY2(library.problem().contains(QLatin1String("tolka_test_no_such_function")),
                     qPrintable(library.problem()));
        } else {
            QCOMPARE(library.problem(), problem);
        }
    }

    void loadsOnceWhenManyThreadsAskAtOnce_data()
    {
        QTest::addColumn<QByteArray>("soname");
        QTest::addColumn<std::function<Answer()>>("load");
        QTest::newRow("libcurl") << QByteArray("libcurl.so.4") << std::function<Answer()>(curlAnswer);
        QTest::newRow("libarchive") << QByteArray("libarchive.so.13") << std::function<Answer()>(archiveAnswer);
    }

    void loadsOnceWhenManyThreadsAskAtOnce()
    {
        QFETCH(QByteArray, soname);
        QFETCH(std::function<Answer()>, load);
        // This test links neither library, so nothing but the loader maps it.
        QVERIFY2(!mapped(soname.constData()), "mapped before it was asked for");

        // A pool of its own, because the global one is sized by the machine's cores. With eight
        // threads for eight calls, no call has to wait for another to give up its thread.
        QThreadPool pool;
        pool.setMaxThreadCount(8);
        QList<QFuture<Answer>> answers;
        for (int i = 0; i < 8; ++i)
            answers.append(QtConcurrent::run(&pool, load));
        pool.waitForDone(30000);

        QVERIFY(mapped(soname.constData()));
        const Answer first = answers.first().result();
        QVERIFY2(first.problem.isEmpty(), qPrintable(first.problem));
        QVERIFY(first.functions);
        QVERIFY(!first.resolved.isEmpty());
        QVERIFY(!first.resolved.contains(nullptr));
        for (const QFuture<Answer> &answer : answers) {
            // Equal addresses show that the callers share one table instead of each getting its
            // own.
            QCOMPARE(answer.result().functions, first.functions);
            QCOMPARE(answer.result().problem, QString());
        }
    }
};

QTEST_GUILESS_MAIN(LazyLoadingTest)
#include "test_lazy_loading.moc"
