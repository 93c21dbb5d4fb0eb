// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// A damaged speech model is a clear error for its locale, never the end of
// the process: the model is loaded first in a child (the tolka executable),
// and only a model that loaded there is loaded here.

#include "platform/pocketsphinx/ModelProbe.h"
#include "platform/pocketsphinx/PocketSphinxEngine.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace tolka;

namespace {

// Builds throwaway user models out of links to the installed English one, spoils one file where a
// test asks for it, and checks what the engine reports. makeModel lays out the directory,
// engineOver puts an engine over its parent, and the tests call checkModel and then makeAnalyzer.
// The count of decoders loaded shows whether a model reached this process.
const QString debianModel = QStringLiteral("/usr/share/pocketsphinx/model/en-us");

bool isModel(const QString &directory)
{
    return PocketSphinxModelFiles::find(directory).has_value();
}

// Stops the whole run on failure, because QVERIFY cannot be used in a function that returns a
// value.
QByteArray head(const QString &path, qint64 bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return file.read(bytes);
}

// A user model at <root>/de-DE: Debian's files linked in, except the one
// named, which gets the given contents.
QString makeModel(const QString &root, const QString &damaged, const QByteArray &contents)
{
    const QDir model(QDir(root).filePath(QStringLiteral("de-DE")));
    // Creates de-DE along with am; the links below need both directories to exist.
    QDir().mkpath(model.filePath(QStringLiteral("am")));
    const QDir acoustic(debianModel + QStringLiteral("/en-us"));
    // Each pair is a source file and its name inside the new model. The second name is what the
    // damaged argument is compared with, as in "am/mdef".
    QList<QPair<QString, QString>> files{{debianModel + QStringLiteral("/en-us.lm.bin"), QStringLiteral("de.lm.bin")},
                                         {debianModel + QStringLiteral("/cmudict-en-us.dict"),
                                          QStringLiteral("de.dict")}};
    for (const QString &name : acoustic.entryList(QDir::Files))
        files.append({acoustic.filePath(name), QStringLiteral("am/") + name});
    for (const auto &[from, to] : files) {
        const QString path = model.filePath(to);
        // The damaged file is written as a new file in place of a link, so the installed original
        // is never opened for writing. A name that matches no entry leaves the model whole.
        if (to == damaged) {
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
                qFatal("cannot write %s", qPrintable(path));
        } else if (!QFile::link(from, path)) {
            qFatal("cannot link %s", qPrintable(path));
        }
    }
    return model.absolutePath();
}

PocketSphinxEngine engineOver(const QString &root, const QString &probeProgram)
{
    // The installed model is registered as built in for en-US, while anything under root counts as
    // the user's. The catalog is empty, so no model is on offer for download.
    ModelInventory inventory(root, {{QStringLiteral("en-US"), debianModel}}, ModelCatalog(), isModel);
    DecoderOptions options;
    options.modelProbeProgram = probeProgram;
    return PocketSphinxEngine(std::move(inventory), std::make_shared<ModelInstaller>(), options);
}

} // namespace

// TOLKA_BINARY must hold the path of the tolka executable, which the engine starts as its checker.
class ModelProbeTest : public QObject {
    Q_OBJECT

    const QString tolka = qEnvironmentVariable("TOLKA_BINARY");

private Q_SLOTS:
    void damagedModels_data()
    {
        QTest::addColumn<QString>("damaged");
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QString>("reason");
        const QString mdef = debianModel + QStringLiteral("/en-us/mdef");
        // The last column is a fragment expected somewhere in the message, after the fixed
        // beginning that damagedModels checks.
        QTest::newRow("junk acoustic model definition") << "am/mdef" << QByteArray("junk\n") << "Version error";
        QTest::newRow("truncated acoustic model definition (the library crashes)")
            << "am/mdef" << head(mdef, 3000) << "crashed";
        QTest::newRow("truncated language model")
            << "de.lm.bin" << head(debianModel + QStringLiteral("/en-us.lm.bin"), 4096) << "";
    }

    void damagedModels()
    {
        QFETCH(QString, damaged);
        QFETCH(QByteArray, contents);
        QFETCH(QString, reason);
        QTemporaryDir root;
        const QString directory = makeModel(root.path(), damaged, contents);
        PocketSphinxEngine engine = engineOver(root.path(), tolka);
        // A damaged model is still listed for its locale: isModel accepts the directory, and the
        // damage shows only when the model is checked.
        QCOMPARE(engine.supportedLocale(QStringLiteral("de_DE")), QStringLiteral("de-DE"));

        const auto problem = engine.checkModel(QStringLiteral("de-DE"));
        QVERIFY(problem);
        QVERIFY2(problem->startsWith(
                     QStringLiteral("The speech model in %1 is damaged and cannot be used: ").arg(directory)),
                 qPrintable(*problem));
        QVERIFY2(problem->contains(reason), qPrintable(*problem));
        // A dictation in that locale fails with the same words, and this
        // process goes on.
        try {
            // This has to throw; the QFAIL after it is reached only if an analyzer came back.
            engine.makeAnalyzer(QStringLiteral("de-DE"));
            QFAIL("a damaged model was loaded");
        } catch (const SpeechModelError &error) {
            QCOMPARE(error.message(), *problem);
        }
        // Neither the check nor the failed dictation may have loaded a decoder in this process.
        QCOMPARE(engine.decodersLoaded(), 0);
    }

    void goodUserModelIsCheckedOnce()
    {
        QTemporaryDir root;
        makeModel(root.path(), QString(), {});
        PocketSphinxEngine engine = engineOver(root.path(), tolka);
        QCOMPARE(engine.checkModel(QStringLiteral("de-DE")), std::nullopt);
        QVERIFY(engine.makeAnalyzer(QStringLiteral("de-DE")));
        // The one decoder belongs to makeAnalyzer. If checkModel loaded the model here as well,
        // the count would be higher.
        QCOMPARE(engine.decodersLoaded(), 1);
    }

    // The distribution's model is the package manager's to keep whole; it
    // is loaded without a child, and a missing checker does not matter.
    void builtInModelIsNotProbed()
    {
        QTemporaryDir root;
        // With a checker that does not exist, any attempt to start one would give the error that
        // checkerThatCannotRunIsAnError expects.
        PocketSphinxEngine engine = engineOver(root.path(), QStringLiteral("/nonexistent/tolka"));
        QCOMPARE(engine.checkModel(QStringLiteral("en-US")), std::nullopt);
        QVERIFY(engine.makeAnalyzer(QStringLiteral("en-US")));
    }

    void checkerThatCannotRunIsAnError()
    {
        QTemporaryDir root;
        // The model is whole, so the error can only come from the checker, and its wording must
        // not blame the model.
        makeModel(root.path(), QString(), {});
        PocketSphinxEngine engine = engineOver(root.path(), QStringLiteral("/nonexistent/tolka"));
        const auto problem = engine.checkModel(QStringLiteral("de-DE"));
        QVERIFY(problem);
        QVERIFY2(problem->contains(QLatin1String("the model check could not run")), qPrintable(*problem));
    }
};

QTEST_GUILESS_MAIN(ModelProbeTest)
#include "test_model_probe.moc"
