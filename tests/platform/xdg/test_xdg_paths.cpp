// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The runtime directory without XDG_RUNTIME_DIR: a private directory of
// this user's, never one that is shared or someone else's.

#include "platform/xdg/XdgPaths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace tolka;

namespace {

// Sets an environment variable for one scope.
class ScopedEnvironment {
public:
    // The members are set up in the order they are declared, before the body runs, so the old
    // state is read before the variable is touched.
    ScopedEnvironment(const char *name, const QByteArray &value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_previous(qgetenv(name))
    {
        // A null QByteArray means unset. An empty one that is not null would set the variable to
        // an empty string.
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    // Whether the variable was set decides this, not its old value: one that was set but empty
    // comes back as empty, not as unset.
    ~ScopedEnvironment()
    {
        if (m_had)
            qputenv(m_name, m_previous);
        else
            qunsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char *m_name;
    bool m_had;
    QByteArray m_previous;
};

} // namespace

class XdgPathsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void runtimeDirFromTheEnvironment()
    {
        QTemporaryDir dir;
        // Declared after the directory, so the variable is restored before the directory is
        // removed.
        const ScopedEnvironment runtime("XDG_RUNTIME_DIR", QFile::encodeName(dir.path()));
        QCOMPARE(xdgRuntimeDir(), dir.path());
    }

    // An empty error stands for success. Otherwise it is the text expected after the path and a
    // colon.
    void privateRuntimeDirWithoutTheVariable_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("error");
        QTest::newRow("not there yet: created closed to others") << "missing"
                                                                 << "";
        QTest::newRow("there and ours") << "private"
                                        << "";
        QTest::newRow("open to other users") << "open"
                                             << "open to other users (mode 0755)";
        QTest::newRow("a link to a directory") << "link"
                                               << "not a directory";
        QTest::newRow("a file") << "file"
                                << "not a directory";
        QTest::newRow("another user's") << "foreign"
                                        << "owned by another user";
    }

    void privateRuntimeDirWithoutTheVariable()
    {
        QFETCH(QString, situation);
        QFETCH(QString, error);
        QTemporaryDir temp;
        const ScopedEnvironment runtime("XDG_RUNTIME_DIR", QByteArray());
        // The fallback directory is looked for under TMPDIR, so the test works in its own folder
        // and not in the system's shared one.
        const ScopedEnvironment tmpdir("TMPDIR", QFile::encodeName(temp.path()));
        // With user id 1000 this is the temporary path followed by /tolka-1000.
        const QString expected = temp.path() + QStringLiteral("/tolka-%1").arg(::getuid());
        const QByteArray native = QFile::encodeName(expected);
        // "missing" matches none of the branches, so nothing exists at the path when the function
        // is called.
        if (situation == QLatin1String("private") || situation == QLatin1String("open")
            || situation == QLatin1String("foreign")) {
            // mkdir masks the mode with the umask: 0755 under umask 077 would come out as 0700.
            // The chmod after it sets the exact mode.
            QCOMPARE(::mkdir(native.constData(), situation == QLatin1String("open") ? 0755 : 0700), 0);
            ::chmod(native.constData(), situation == QLatin1String("open") ? 0755 : 0700);
        } else if (situation == QLatin1String("link")) {
            QVERIFY(QDir(temp.path()).mkdir(QStringLiteral("shared")));
            QVERIFY(QFile::link(temp.filePath(QStringLiteral("shared")), expected));
        } else if (situation == QLatin1String("file")) {
            QFile file(expected);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        if (situation == QLatin1String("foreign")) {
            // Only a privileged process may give a directory away, so for other users the row is
            // skipped rather than failed.
            if (::getuid() != 0)
                QSKIP("giving a directory to another user needs root");
            QCOMPARE(::chown(native.constData(), 65534, 65534), 0);
        }

        QString reason;
        const QString path = xdgRuntimeDir(&reason);
        if (error.isEmpty()) {
            QCOMPARE(path, expected);
            QVERIFY2(reason.isEmpty(), qPrintable(reason));
            struct stat status { };
            // lstat does not follow links, so a link put in place of the directory would fail the
            // next check.
            QCOMPARE(::lstat(native.constData(), &status), 0);
            QVERIFY(S_ISDIR(status.st_mode));
            // The mask drops the file type and leaves the nine permission bits.
            QCOMPARE(status.st_mode & 0777, mode_t(0700));
        } else {
            QVERIFY(path.isEmpty());
            QCOMPARE(reason, expected + QStringLiteral(": ") + error);
        }
    }
};

QTEST_GUILESS_MAIN(XdgPathsTest)
#include "test_xdg_paths.moc"
