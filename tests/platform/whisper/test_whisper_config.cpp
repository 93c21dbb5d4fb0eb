// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// WhisperConfig: the real whisper-tiny config and its weights, configs
// edited so they no longer fit those weights, small weights the test writes
// with one tensor wrong, and malformed config files.

#include "platform/whisper/SafetensorsFile.h"
#include "platform/whisper/WhisperConfig.h"

#include "SafetensorsWriter.h"
#include "WhisperTinyFolder.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace tolka::whisper;
using tolka::test::FakeTensor;

using TensorEdit = std::function<void(std::vector<FakeTensor> &)>;
// Lets a QTest data column hold a TensorEdit, which travels inside a QVariant. The macro
// specialises a Qt template, so it has to stand outside the unnamed namespace below.
Q_DECLARE_METATYPE(TensorEdit)

namespace {

// An unreadable file, broken JSON and a top-level array all come back as an empty object;
// initTestCase turns that into a failure.
QJsonObject readObject(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// WhisperConfig::fromJson takes bytes, so the tests edit a QJsonObject and serialise it here.
QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A whisper in miniature: every tensor of the real layout, tiny sizes.
QJsonObject smallConfig()
{
    // d_model 8 splits into 2 encoder heads of 4 and 4 decoder heads of 2. The two sides differ in
    // layers, heads and MLP width, so reading one side's value for the other shows up. Rows below
    // depend on these numbers: the shape [20, 8] is vocab_size by d_model.
    return {{QStringLiteral("d_model"), 8},
            {QStringLiteral("encoder_layers"), 2},
            {QStringLiteral("encoder_attention_heads"), 2},
            {QStringLiteral("encoder_ffn_dim"), 32},
            {QStringLiteral("decoder_layers"), 1},
            {QStringLiteral("decoder_attention_heads"), 4},
            {QStringLiteral("decoder_ffn_dim"), 16},
            {QStringLiteral("num_mel_bins"), 4},
            {QStringLiteral("vocab_size"), 20},
            {QStringLiteral("max_source_positions"), 6},
            {QStringLiteral("max_target_positions"), 5},
            {QStringLiteral("activation_function"), QStringLiteral("gelu")}};
}

// Fits smallConfig at its limits: the ids stay below vocab_size 20, with 19 the highest possible,
// and max_length 5 equals max_target_positions. Changing a size there can make this object
// invalid.
QJsonObject smallGenerationConfig()
{
    return {{QStringLiteral("decoder_start_token_id"), 15},
            {QStringLiteral("eos_token_id"), 14},
            {QStringLiteral("no_timestamps_token_id"), 19},
            {QStringLiteral("prev_sot_token_id"), 18},
            {QStringLiteral("max_length"), 5},
            {QStringLiteral("is_multilingual"), true},
            {QStringLiteral("lang_to_id"), QJsonObject{{QStringLiteral("<|en|>"), 16}, {QStringLiteral("<|de|>"), 17}}},
            {QStringLiteral("task_to_id"), QJsonObject{{QStringLiteral("transcribe"), 18}}},
            {QStringLiteral("suppress_tokens"), QJsonArray{1, 2}},
            {QStringLiteral("begin_suppress_tokens"), QJsonArray{3, 14}}};
}

// Turns the config's own expectations into tensors to write, so the result fits that config by
// construction. The dtype is left at FakeTensor's default.
std::vector<FakeTensor> tensorsOf(const WhisperConfig &config)
{
    std::vector<FakeTensor> tensors;
    for (const ExpectedTensor &t : config.expectedTensors())
        tensors.push_back({t.name, t.shape});
    return tensors;
}

} // namespace

class TestWhisperConfig : public QObject {
    Q_OBJECT

private:
    // Filled once by initTestCase and shared by the tests, which edit copies so that one row does
    // not affect the next.
    QJsonObject m_tinyConfig, m_tinyGeneration;
    // Optional because open() can fail. The tests dereference it without a check, relying on
    // initTestCase having verified it.
    std::optional<SafetensorsFile> m_tinyWeights;

private slots:
    // Qt Test calls this once before the other slots, and runs none of them if it fails.
    void initTestCase()
    {
        TOLKA_REQUIRE_WHISPER_TINY(folder);
        const QDir dir(folder);
        m_tinyConfig = readObject(dir.filePath(QStringLiteral("config.json")));
        m_tinyGeneration = readObject(dir.filePath(QStringLiteral("generation_config.json")));
        // readObject gives no reason for a failure, so emptiness is the one sign that a file was
        // missing or malformed.
        QVERIFY(!m_tinyConfig.isEmpty() && !m_tinyGeneration.isEmpty());
        QString error;
        m_tinyWeights = SafetensorsFile::open(dir.filePath(QStringLiteral("model.safetensors")), &error);
        QVERIFY2(m_tinyWeights, qPrintable(error));
    }

    void readsTheRealTinyConfig()
    {
        // The path is asked for again because folder is local to initTestCase. This test goes
        // through load() and the two files, while the edited configs below go through fromJson().
        const QDir dir(tolka::test::whisperTinyFolder());
        QString error;
        const std::optional<WhisperConfig> c =
            WhisperConfig::load(dir.filePath(QStringLiteral("config.json")),
                                dir.filePath(QStringLiteral("generation_config.json")), &error);
        QVERIFY2(c, qPrintable(error));
        QCOMPARE(c->dModel, 384);
        QCOMPARE(c->encoderLayers, 4);
        QCOMPARE(c->decoderLayers, 4);
        QCOMPARE(c->encoderAttentionHeads, 6);
        QCOMPARE(c->decoderAttentionHeads, 6);
        // Derived, not read from the file: 384 / 6 heads = 64.
        QCOMPARE(c->encoderHeadDim(), 64);
        QCOMPARE(c->encoderFfnDim, 4 * 384);
        QCOMPARE(c->decoderFfnDim, 4 * 384);
        QCOMPARE(c->numMelBins, 80);
        QCOMPARE(c->vocabSize, 51865);
        QCOMPARE(c->maxSourcePositions, 1500);
        QCOMPARE(c->maxTargetPositions, 448);
        QCOMPARE(c->activationFunction, QStringLiteral("gelu"));
        QCOMPARE(c->scaleEmbedding, false);

        QCOMPARE(c->decoderStartTokenId, 50258);
        QCOMPARE(c->eosTokenId, 50257);
        QCOMPARE(c->noTimestampsTokenId, 50363);
        // QCOMPARE wants the same type on both sides, hence the explicit std::optional<int>.
        QCOMPARE(c->prevSotTokenId, std::optional<int>(50361));
        QCOMPARE(c->maxLength, 448);
        QVERIFY(c->isMultilingual);
        QCOMPARE(c->languageToken(QStringLiteral("en")), std::optional<int>(50259));
        QCOMPARE(c->languageToken(QStringLiteral("haw")), std::optional<int>(50352));
        // An unknown language gives an empty optional, not an id such as 0 that could pass for a
        // token.
        QCOMPARE(c->languageToken(QStringLiteral("klingon")), std::optional<int>());
        QCOMPARE(c->languages().size(), 99);
        // QJsonObject keeps its keys sorted by name, so walking lang_to_id as it stands would not
        // put en and zh first. The list has an order of its own that callers can see.
        QCOMPARE(c->languages().first(), QStringLiteral("en"));
        QCOMPARE(c->languages().at(1), QStringLiteral("zh"));
        QCOMPARE(c->taskToId.value(QStringLiteral("transcribe")), 50359);
        QCOMPARE(c->taskToId.value(QStringLiteral("translate")), 50358);
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(c->beginSuppressTokens, (std::vector<int>{220, 50257}));
        // The count is taken from the file itself, so a dropped entry shows; the first and last
        // values below check that the ends are in place.
        QCOMPARE(c->suppressTokens.size(),
                 std::size_t(m_tinyGeneration.value(QStringLiteral("suppress_tokens")).toArray().size()));
        QCOMPARE(c->suppressTokens.front(), 1);
        QCOMPARE(c->suppressTokens.back(), 50362);
    }

    // Not one tensor more or less: the names the config implies are the
    // file's, so a misspelt name fails here even if checkAgainst agrees
    // with itself.
    void realConfigNamesEveryRealTensor()
    {
        QString error;
        const std::optional<WhisperConfig> c =
            WhisperConfig::fromJson(json(m_tinyConfig), json(m_tinyGeneration), &error);
        QVERIFY2(c, qPrintable(error));
        // An empty optional means checkAgainst found nothing to object to; otherwise it holds the
        // message.
        QCOMPARE(c->checkAgainst(*m_tinyWeights), std::optional<QString>());
        QSet<QString> expected;
        for (const ExpectedTensor &t : c->expectedTensors())
            expected.insert(t.name);
        const QStringList names = m_tinyWeights->names();
        // Equal sets rule out both a missing and a surplus name. names is a variable so that both
        // iterators come from the same list.
        QCOMPARE(expected, QSet<QString>(names.begin(), names.end()));
    }

    // Each row changes one key of the real config to a value that still parses, so the conflict
    // appears only against the weights. The message must contain all the pieces in expected.
    void editedConfigDoesNotFitTheRealWeights_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("value");
        QTest::addColumn<QStringList>("expected");
        // The first shape is the file's, the second the config's. 768 still divides by 6 heads
        // (128 each), so parsing lets it through and the first convolution is where the mismatch
        // is reported.
        QTest::newRow("d_model edited") << QStringLiteral("d_model") << 768
                                        << QStringList{QStringLiteral("tensor model.encoder.conv1.weight"),
                                                       QStringLiteral("[384, 80, 3]"), QStringLiteral("[768, 80, 3]")};
        // Five layers are numbered 0 to 4, and the file ends at layer 3.
        QTest::newRow("one encoder layer too many")
            << QStringLiteral("encoder_layers") << 5
            << QStringList{QStringLiteral("tensor model.encoder.layers.4.self_attn_layer_norm.weight is missing")};
        // The opposite case: the file's layer 3 is left over once the config counts 0 to 2. The
        // tensor name is cut after the layer number, so the row does not depend on which of that
        // layer's tensors is reported.
        QTest::newRow("one decoder layer too few") << QStringLiteral("decoder_layers") << 3
                                                   << QStringList{QStringLiteral("tensor model.decoder.layers.3."),
                                                                  QStringLiteral("beyond the 3 decoder layers")};
        QTest::newRow("another number of mels")
            << QStringLiteral("num_mel_bins") << 128
            << QStringList{QStringLiteral("tensor model.encoder.conv1.weight"), QStringLiteral("[384, 128, 3]")};
        QTest::newRow("a wider encoder MLP") << QStringLiteral("encoder_ffn_dim") << 2048
                                             << QStringList{QStringLiteral("tensor model.encoder.layers.0.fc1.weight")};
        QTest::newRow("a wider decoder MLP") << QStringLiteral("decoder_ffn_dim") << 2048
                                             << QStringList{QStringLiteral("tensor model.decoder.layers.0.fc1.weight")};
        QTest::newRow("a smaller vocabulary")
            << QStringLiteral("vocab_size") << 51864
            << QStringList{QStringLiteral("tensor model.decoder.embed_tokens.weight")};
        QTest::newRow("fewer audio positions")
            << QStringLiteral("max_source_positions") << 750
            << QStringList{QStringLiteral("tensor model.encoder.embed_positions.weight")};
        // Raised, not lowered: the generation config's max_length of 448 still fits into 512,
        // whereas fewer than 448 positions would already be refused while parsing.
        QTest::newRow("more text positions")
            << QStringLiteral("max_target_positions") << 512
            << QStringList{QStringLiteral("tensor model.decoder.embed_positions.weight")};
    }

    void editedConfigDoesNotFitTheRealWeights()
    {
        QFETCH(QString, key);
        QFETCH(int, value);
        QFETCH(QStringList, expected);
        // Inserting into the copy detaches it, so m_tinyConfig keeps its values for the next row.
        QJsonObject edited = m_tinyConfig;
        edited.insert(key, value);
        QString error;
        const std::optional<WhisperConfig> c = WhisperConfig::fromJson(json(edited), json(m_tinyGeneration), &error);
        QVERIFY2(c, qPrintable(error));
        const std::optional<QString> wrong = c->checkAgainst(*m_tinyWeights);
        // Must come before the loop, which dereferences wrong.
        QVERIFY(wrong);
        for (const QString &piece : expected)
            QVERIFY2(wrong->contains(piece), qPrintable(QStringLiteral("\"%1\" lacks \"%2\"").arg(*wrong, piece)));
    }

    // Each row edits the fitting tensor list of smallConfig before it is written. expected is the
    // start of the message.
    void weightsWithOneTensorWrong_data()
    {
        QTest::addColumn<TensorEdit>("edit");
        QTest::addColumn<QString>("expected"); // empty: the weights fit
        // The returned edit runs later, in the test function, when the argument is gone; so it
        // captures name by value. The inner lambda is used at once and may hold a reference.
        const auto without = [](const QString &name) {
            return TensorEdit([name](std::vector<FakeTensor> &tensors) {
                std::erase_if(tensors, [&name](const FakeTensor &t) { return t.name == name; });
            });
        };
        const auto adding = [](const FakeTensor &extra) {
            return TensorEdit([extra](std::vector<FakeTensor> &tensors) { tensors.push_back(extra); });
        };
        // The baseline: it shows that the unedited list passes, so a refusal in another row comes
        // from that row's edit.
        QTest::newRow("every tensor as the config says") << TensorEdit([](std::vector<FakeTensor> &) {}) << QString();
        QTest::newRow("the cross-attention keys missing")
            << without(QStringLiteral("model.decoder.layers.0.encoder_attn.k_proj.weight"))
            << QStringLiteral("tensor model.decoder.layers.0.encoder_attn.k_proj.weight is missing");
        QTest::newRow("the last layer norm missing")
            << without(QStringLiteral("model.decoder.layer_norm.bias"))
            << QStringLiteral("tensor model.decoder.layer_norm.bias is missing");
        // The row above fits without proj_out.weight and this one fits with it, so the tensor is
        // optional. If present, its shape is still checked, as the next row shows.
        QTest::newRow("a separate output projection of the right shape")
            << adding({QStringLiteral("proj_out.weight"), {20, 8}}) << QString();
        QTest::newRow("a separate output projection of the wrong shape")
            << adding({QStringLiteral("proj_out.weight"), {8, 20}})
            << QStringLiteral("tensor proj_out.weight has shape [8, 20], but config.json implies [20, 8]");
        // Name and shape stay right here; the dtype alone gets the tensor refused.
        QTest::newRow("a tensor at half precision") << TensorEdit([](std::vector<FakeTensor> &tensors) {
            for (FakeTensor &t : tensors)
                if (t.name == QLatin1String("model.encoder.layers.1.fc2.weight"))
                    t.dtype = QStringLiteral("F16");
        }) << QStringLiteral("tensor model.encoder.layers.1.fc2.weight is F16");
        // Layers 0 and 1 exist, so 2 is the first index too far. The shape {32} matches
        // encoder_ffn_dim, which leaves the index as the sole mismatch.
        QTest::newRow("an encoder layer more than the config has")
            << adding({QStringLiteral("model.encoder.layers.2.fc1.bias"), {32}})
            << QStringLiteral("tensor model.encoder.layers.2.fc1.bias is beyond the 2 encoder layers");
        // 8 x 20 and 20 x 8 both hold 160 values, so comparing element counts or byte sizes would
        // miss this; the order of the dimensions has to be compared.
        QTest::newRow("the transposed token embedding") << TensorEdit([](std::vector<FakeTensor> &tensors) {
            for (FakeTensor &t : tensors)
                if (t.name == QLatin1String("model.decoder.embed_tokens.weight"))
                    t.shape = {8, 20};
        }) << QStringLiteral("tensor model.decoder.embed_tokens.weight has shape [8, 20]");
    }

    void weightsWithOneTensorWrong()
    {
        QFETCH(TensorEdit, edit);
        QFETCH(QString, expected);
        QString error;
        const std::optional<WhisperConfig> c =
            WhisperConfig::fromJson(json(smallConfig()), json(smallGenerationConfig()), &error);
        QVERIFY2(c, qPrintable(error));
        std::vector<FakeTensor> tensors = tensorsOf(*c);
        edit(tensors);
        // Declared before weights and therefore destroyed after it, so the file outlasts the
        // object opened from it.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("model.safetensors"));
        QVERIFY(tolka::test::writeBytes(path, tolka::test::safetensorsBytes(tensors)));
        const std::optional<SafetensorsFile> weights = SafetensorsFile::open(path, &error);
        // The written file must open as proper safetensors; the mismatch is for checkAgainst to
        // find, not for the reader.
        QVERIFY2(weights, qPrintable(error));
        const std::optional<QString> wrong = c->checkAgainst(*weights);
        // Handled apart because startsWith() with an empty string is true for any message and
        // would hide a refusal.
        if (expected.isEmpty()) {
            QVERIFY2(!wrong, qPrintable(wrong.value_or(QString())));
            return;
        }
        QVERIFY(wrong);
        QVERIFY2(wrong->startsWith(expected), qPrintable(*wrong));
    }

    // Each row breaks one of the two inputs and leaves the other valid, so the start of the
    // message shows which file was blamed.
    void refusesAMalformedConfig_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QByteArray>("generation");
        QTest::addColumn<QString>("expected");
        const QByteArray generation = json(smallGenerationConfig());
        // Passing QJsonValue::Undefined leaves the key out; another value replaces the one in
        // smallConfig. generationWith below works the same way.
        const auto configWith = [](const QString &key, const QJsonValue &value) {
            QJsonObject c = smallConfig();
            if (value.isUndefined())
                c.remove(key);
            else
                c.insert(key, value);
            return json(c);
        };
        const auto generationWith = [](const QString &key, const QJsonValue &value) {
            QJsonObject g = smallGenerationConfig();
            if (value.isUndefined())
                g.remove(key);
            else
                g.insert(key, value);
            return json(g);
        };
        QTest::newRow("config.json is not JSON")
            << QByteArray("{\"d_model\": ") << generation << QStringLiteral("config.json is not valid JSON");
        // Valid JSON of the wrong kind, which gets a message different from that for text that
        // does not parse.
        QTest::newRow("config.json is a list")
            << QByteArray("[]") << generation << QStringLiteral("config.json is not a JSON object");
        QTest::newRow("d_model missing") << configWith(QStringLiteral("d_model"), QJsonValue::Undefined) << generation
                                         << QStringLiteral("config.json: d_model is missing");
        // "8" in quotes is refused although it reads as a number: strings are not converted.
        QTest::newRow("d_model a string") << configWith(QStringLiteral("d_model"), QStringLiteral("8")) << generation
                                          << QStringLiteral("config.json: d_model is missing or not a whole number");
        QTest::newRow("no encoder layers") << configWith(QStringLiteral("encoder_layers"), 0) << generation
                                           << QStringLiteral("config.json: encoder_layers");
        // 8 / 3 leaves a remainder of 2, so no whole head size exists.
        QTest::newRow("heads that do not divide d_model")
            << configWith(QStringLiteral("decoder_attention_heads"), 3) << generation
            << QStringLiteral("config.json: d_model 8 does not split into 3 decoder attention heads");
        QTest::newRow("generation_config.json is not JSON")
            << json(smallConfig()) << QByteArray("nope") << QStringLiteral("generation_config.json is not valid JSON");
        QTest::newRow("no start token") << json(
            smallConfig()) << generationWith(QStringLiteral("decoder_start_token_id"), QJsonValue::Undefined)
                                        << QStringLiteral("generation_config.json: decoder_start_token_id");
        // With vocab_size 20 the valid ids are 0 to 19, so 20 is the first one outside; the 1
        // beside it is fine.
        QTest::newRow("a suppressed token beyond the vocabulary")
            << json(smallConfig()) << generationWith(QStringLiteral("suppress_tokens"), QJsonArray{1, 20})
            << QStringLiteral("generation_config.json: suppress_tokens");
        QTest::newRow("a language id that is not a number")
            << json(smallConfig())
            << generationWith(QStringLiteral("lang_to_id"),
                              QJsonObject{{QStringLiteral("<|en|>"), QStringLiteral("x")}})
            << QStringLiteral("generation_config.json: lang_to_id gives <|en|>");
        // is_multilingual stays true while lang_to_id is gone, so the two contradict each other.
        QTest::newRow("a multilingual model without languages")
            << json(smallConfig()) << generationWith(QStringLiteral("lang_to_id"), QJsonValue::Undefined)
            << QStringLiteral("generation_config.json: the model is multilingual");
        // 6 is one more than max_target_positions. The limit itself is allowed:
        // smallGenerationConfig uses 5 and is accepted in weightsWithOneTensorWrong.
        QTest::newRow("a decoding bound beyond the text positions")
            << json(smallConfig()) << generationWith(QStringLiteral("max_length"), 6)
            << QStringLiteral("generation_config.json: max_length");
    }

    void refusesAMalformedConfig()
    {
        QFETCH(QByteArray, config);
        QFETCH(QByteArray, generation);
        QFETCH(QString, expected);
        QString error;
        QVERIFY(!WhisperConfig::fromJson(config, generation, &error));
        // Compared by prefix, so a row can stop at the key's name and leave the rest of the
        // wording free.
        QVERIFY2(error.startsWith(expected), qPrintable(error));
    }

    void refusesAMissingFile()
    {
        QString error;
        // Both paths are missing, and the message names config.json: that file's failure is the
        // one reported.
        QVERIFY(!WhisperConfig::load(QStringLiteral("/nonexistent/config.json"),
                                     QStringLiteral("/nonexistent/generation_config.json"), &error));
        QVERIFY2(error.startsWith(QStringLiteral("config.json cannot be read")), qPrintable(error));
    }
};

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestWhisperConfig)
#include "test_whisper_config.moc"
