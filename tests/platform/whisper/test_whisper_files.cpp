// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// WhisperFiles: the real whisper-tiny folder, and copies of it with one file
// missing, damaged or not matching the others.

#include "platform/whisper/WhisperFiles.h"

#include "WhisperTinyFolder.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using tolka::whisper::WhisperFiles;

using FolderDamage = std::function<bool(const QDir &)>;
// Checks that a model folder loads only when its files are present, readable and in agreement with
// each other. Each failure row carries a function that damages a folder and the start of the error
// it should cause. The test links the real files into a temporary folder, proves that this copy
// loads, applies the damage and loads it again. The damage functions therefore have to replace a
// link and never write through it.
Q_DECLARE_METATYPE(FolderDamage)

namespace {

// Succeeds only if every byte was accepted. Empty content counts as success, since zero bytes
// written equals a size of zero; the empty vocab.json row needs that.
bool replaceWith(const QDir &dir, const QString &name, const QByteArray &bytes)
{
    QFile::remove(dir.filePath(name)); // a link to the fixture's file, which must stay intact
    QFile file(dir.filePath(name));
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Reads from the real folder, not the damaged copy. A negative limit means the whole file, and a
// file that cannot be opened gives empty bytes. The limit lets a test take the start of the large
// weights file without loading the rest.
QByteArray realBytes(const QString &name, qint64 limit = -1)
{
    QFile file(QDir(tolka::test::whisperTinyFolder()).filePath(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return limit < 0 ? file.readAll() : file.read(limit);
}

// The real file name with one value replaced.
FolderDamage editJson(const QString &name, const QString &key, const QJsonValue &value)
{
    // Captures by copy, because the function runs in the test slot, after the data function and
    // its temporaries are gone.
    return [=](const QDir &dir) {
        QJsonObject object = QJsonDocument::fromJson(realBytes(name)).object();
        // An unreadable or unparsable source ends up as an empty object. Returning false makes the
        // test fail at the damage step, so it cannot pass on an error caused by something else.
        if (object.isEmpty())
            return false;
        object.insert(key, value);
        return replaceWith(dir, name, QJsonDocument(object).toJson());
    };
}

FolderDamage replaceFile(const QString &name, const QByteArray &bytes)
{
    return [=](const QDir &dir) { return replaceWith(dir, name, bytes); };
}

} // namespace

class TestWhisperFiles : public QObject {
    Q_OBJECT

private slots:
    void loadsTheRealTinyFolder()
    {
        TOLKA_REQUIRE_WHISPER_TINY(folder);
        QString error;
        const std::optional<WhisperFiles> files = WhisperFiles::load(folder, &error);
        QVERIFY2(files, qPrintable(error));
        QCOMPARE(files->folder, QDir(folder).absolutePath());
        QCOMPARE(files->config.dModel, 384);
        // Ties two files together: the id the configuration gives for the start token has to be
        // the one the tokenizer has for its text.
        QCOMPARE(files->tokenizer.specialToken(QStringLiteral("<|startoftranscript|>")),
                 std::optional<int>(files->config.decoderStartTokenId));
        // The leading space has to survive the round trip, as it is part of the first token's text
        // and separates words.
        QCOMPARE(files->tokenizer.decode(files->tokenizer.encode(QStringLiteral(" Hello world"))),
                 QStringLiteral(" Hello world"));
        // One row per vocabulary entry and one column per model dimension, the same 384 as dModel
        // above.
        QCOMPARE(files->weights.tensor(QStringLiteral("model.decoder.embed_tokens.weight"))->shape,
                 (std::vector<int64_t>{51865, 384}));
    }

    void refusesABrokenFolder_data()
    {
        QTest::addColumn<FolderDamage>("damage");
        QTest::addColumn<QString>("expected");
        // One row for each required file, so a file added to that list is covered without a change
        // here.
        for (const QString &name : WhisperFiles::requiredFiles())
            QTest::newRow(qPrintable(name + QStringLiteral(" missing")))
                << FolderDamage([name](const QDir &dir) { return QFile::remove(dir.filePath(name)); })
                << name + QStringLiteral(" is missing");
        // The first 1 MiB keeps the header whole, so the error has to come from a tensor whose
        // data lies beyond the end of the file.
        QTest::newRow("model.safetensors cut off inside its data") << FolderDamage([](const QDir &dir) {
            return replaceWith(dir, QStringLiteral("model.safetensors"),
                               realBytes(QStringLiteral("model.safetensors"), 1 << 20));
        }) << QStringLiteral("model.safetensors is damaged: tensor");
        // What a clone made without Git LFS leaves in the weights' place: a
        // few lines of text naming the real file.
        QTest::newRow("model.safetensors left as a Git LFS pointer")
            << replaceFile(QStringLiteral("model.safetensors"),
                           QByteArray("version 1\noid sha256:7ebd\nsize 151061672\n"))
            << QStringLiteral("model.safetensors is damaged: the header length");
        QTest::newRow("config.json that is not JSON")
            << replaceFile(QStringLiteral("config.json"), QByteArray("{\"d_model\": 384,"))
            << QStringLiteral("config.json is not valid JSON");
        QTest::newRow("a config that does not match the weights")
            << editJson(QStringLiteral("config.json"), QStringLiteral("d_model"), 768)
            << QStringLiteral("model.safetensors does not match config.json: tensor model.encoder.conv1.weight");
        // Layers count from zero, so a fifth decoder layer is looked up as layers.4, which the
        // weights do not have.
        QTest::newRow("a config with a layer more than the weights")
            << editJson(QStringLiteral("config.json"), QStringLiteral("decoder_layers"), 5)
            << QStringLiteral("model.safetensors does not match config.json: tensor model.decoder.layers.4.");
        QTest::newRow("an empty vocab.json") << replaceFile(QStringLiteral("vocab.json"), QByteArray())
                                             << QStringLiteral("vocab.json is not valid JSON");
        QTest::newRow("a broken line in merges.txt")
            << replaceFile(QStringLiteral("merges.txt"), QByteArray("#version: 0.2\n\xc4\xa0 t\n\xc4\xa0\n"))
            << QStringLiteral("merges.txt line 3");
        // The id is off by one. The message has to give both numbers, so that a reader can see
        // which two files disagree.
        QTest::newRow("a language id the tokenizer spells otherwise")
            << editJson(QStringLiteral("generation_config.json"), QStringLiteral("lang_to_id"),
                        QJsonObject{{QStringLiteral("<|en|>"), 50260}})
            << QStringLiteral(
                   "generation_config.json gives lang_to_id <|en|> as 50260, but the tokenizer has <|en|> at 50259");
        // 50257 is a real token, so a check that the id merely exists would let it pass.
        QTest::newRow("a start token that is the end token")
            << editJson(QStringLiteral("generation_config.json"), QStringLiteral("decoder_start_token_id"), 50257)
            << QStringLiteral("generation_config.json gives decoder_start_token_id as 50257");
        QTest::newRow("a vocabulary smaller than the tokenizer's")
            << editJson(QStringLiteral("config.json"), QStringLiteral("vocab_size"), 51000)
            << QStringLiteral("vocab.json and added_tokens.json hold 51865 tokens, more than the vocab_size 51000");
    }

    // Links stand in for copies, which keeps each row quick despite the size of the weights.
    void refusesABrokenFolder()
    {
        QFETCH(FolderDamage, damage);
        QFETCH(QString, expected);
        TOLKA_REQUIRE_WHISPER_TINY(folder);
        QTemporaryDir copy;
        const QDir dir(copy.path());
        for (const QString &name : WhisperFiles::requiredFiles())
            QVERIFY(QFile::link(QDir(folder).filePath(name), dir.filePath(name)));
        QString error;
        // Without this check, a row could pass because the linked folder was unusable from the
        // start.
        QVERIFY2(WhisperFiles::load(dir.path(), &error), qPrintable(error)); // intact before the damage
        QVERIFY(damage(dir));
        QVERIFY(!WhisperFiles::load(dir.path(), &error));
        // Compares only the beginning of the message, as the rows leave out details such as the
        // full tensor name or the parser's position.
        QVERIFY2(error.startsWith(expected), qPrintable(error));
    }

    void refusesAFolderThatIsNotThere()
    {
        QTemporaryDir dir;
        QString error;
        // A name inside a new, empty temporary folder is certain not to exist, whatever the
        // machine holds.
        QVERIFY(!WhisperFiles::load(dir.filePath(QStringLiteral("absent")), &error));
        QVERIFY2(error.contains(QStringLiteral("does not exist")), qPrintable(error));
    }
};

QTEST_GUILESS_MAIN(TestWhisperFiles)
#include "test_whisper_files.moc"
