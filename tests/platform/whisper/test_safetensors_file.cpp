// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// SafetensorsFile: views of files the test writes (valid and damaged in each
// way the header can be wrong) and of the real whisper-tiny weights.

#include "platform/whisper/SafetensorsFile.h"

#include "SafetensorsWriter.h"
#include "WhisperTinyFolder.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstring>
#include <functional>

using namespace tolka::whisper;
using tolka::test::FakeTensor;
using tolka::test::SafetensorsLayout;

using FileBytes = std::function<QByteArray()>;
// QTest carries column values in QVariants, so these types are declared as metatypes, at global
// scope and ahead of their first use in addColumn() and QFETCH.
Q_DECLARE_METATYPE(FileBytes)
Q_DECLARE_METATYPE(std::vector<FakeTensor>)

namespace {

// As F32 these lie at bytes 0 to 24 (a, 6 elements), 24 to 40 (b, 4) and 40 to 52 (c, 3). Each
// start is already a multiple of 8, so there is no padding. The offsets written out in the damaged
// rows depend on these numbers; a changed shape here means working them out again.
const std::vector<FakeTensor> threeTensors = {
    {QStringLiteral("a"), {2, 3}},
    {QStringLiteral("b"), {4}},
    {QStringLiteral("c"), {3}},
};

// threeTensors with one entry of the header replaced.
QByteArray withEntry(const QString &name, const QJsonObject &entry)
{
    // Inserting under an existing name replaces that entry, while the data stays as laid out. The
    // length prefix is computed afterwards from the new header, so the entry is the one thing
    // wrong with the file.
    SafetensorsLayout layout = tolka::test::layOut(threeTensors);
    layout.header.insert(name, entry);
    return tolka::test::safetensorsBytes(layout);
}

// The values go in unchecked, which lets a row describe a tensor that layOut() would never
// produce.
QJsonObject entry(const QString &dtype, const QJsonArray &shape, const QJsonValue &offsets)
{
    return {{QStringLiteral("dtype"), dtype},
            {QStringLiteral("shape"), shape},
            {QStringLiteral("data_offsets"), offsets}};
}

// Joins the sizes as in "384x80x3", so that a failed comparison prints both shapes. An empty shape
// gives an empty string.
QString shapeText(const std::vector<int64_t> &shape)
{
    QStringList parts;
    for (int64_t d : shape)
        parts.append(QString::number(d));
    return parts.join(QLatin1Char('x'));
}

} // namespace

// Checks the reader in two ways. Files written to a temporary folder have known contents, so views
// can be compared byte for byte and each kind of damage matched to its error text; the real
// whisper-tiny weights then show that names, shapes and values hold for a file the tests did not
// write. The table-driven slots take their rows from the _data slot of the same name, and the ones
// on the real model fail when its folder is not set.
class TestSafetensorsFile : public QObject {
    Q_OBJECT

private slots:
    void viewsEveryTensorInPlace_data()
    {
        QTest::addColumn<std::vector<FakeTensor>>("tensors");
        QTest::newRow("one F32 matrix") << std::vector<FakeTensor>{{QStringLiteral("w"), {3, 5}}};
        // The 16-bit tensors leave gaps: w takes bytes 0 to 16, h 16 to 22, g 24 to 34 and v 40 to
        // 68. The reader must accept the padding between them and not count it in a tensor's size.
        QTest::newRow("F32, F16 and BF16 side by side")
            << std::vector<FakeTensor>{{QStringLiteral("w"), {2, 2}},
                                       {QStringLiteral("h"), {3}, QStringLiteral("F16")},
                                       {QStringLiteral("g"), {5}, QStringLiteral("BF16")},
                                       {QStringLiteral("v"), {7}}};
        // The product over no sizes is 1, so the scalar has one element of 4 bytes.
        QTest::newRow("a scalar, whose shape is empty") << std::vector<FakeTensor>{{QStringLiteral("s"), {}}};
        // Both tensors begin at byte 0, the empty one spanning 0 to 0. That must not pass for an
        // overlap, and the empty one still comes first in names().
        QTest::newRow("an empty tensor beside a full one")
            << std::vector<FakeTensor>{{QStringLiteral("empty"), {0, 4}}, {QStringLiteral("full"), {4}}};
        // QJsonObject keeps its keys sorted, so the header lists a, m, z while the data holds z,
        // m, a. A reader that returned names in header order would fail here.
        QTest::newRow("names in reverse alphabetical order") << std::vector<FakeTensor>{{QStringLiteral("z"), {2}},
                                                                                        {QStringLiteral("m"), {3}},
                                                                                        {QStringLiteral("a"), {1}}};
    }

    void viewsEveryTensorInPlace()
    {
        QFETCH(std::vector<FakeTensor>, tensors);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("model.safetensors"));
        // The layout is kept beside the bytes because the expected offsets are read back from its
        // header further down.
        const SafetensorsLayout layout = tolka::test::layOut(tensors);
        const QByteArray bytes = tolka::test::safetensorsBytes(layout);
        QVERIFY(tolka::test::writeBytes(path, bytes));

        QString error;
        const std::optional<SafetensorsFile> file = SafetensorsFile::open(path, &error);
        QVERIFY2(file, qPrintable(error));
        QStringList inDataOrder;
        for (const FakeTensor &t : tensors)
            inDataOrder.append(t.name);
        QCOMPARE(file->names(), inDataOrder);
        QCOMPARE(file->metadata().value(QStringLiteral("format")), QStringLiteral("pt"));

        // Offsets in the header count from the start of the data, not of the file. Taking the
        // data's size from the end finds that start without working out the header's padding.
        const qsizetype dataStart = bytes.size() - layout.data.size();
        for (std::size_t n = 0; n < tensors.size(); ++n) {
            const FakeTensor &expected = tensors[n];
            const std::optional<TensorView> view = file->tensor(expected.name);
            QVERIFY2(view, qPrintable(expected.name));
            QCOMPARE(view->name, expected.name);
            QCOMPARE(dtypeName(view->dtype), expected.dtype);
            QCOMPARE(view->shape, expected.shape);
            int64_t elements = 1;
            for (int64_t d : expected.shape)
                elements *= d;
            QCOMPARE(view->elements(), elements);
            QCOMPARE(qint64(view->bytes), elements * tolka::test::fakeElementBytes(expected.dtype));
            const QJsonArray offsets =
                layout.header.value(expected.name).toObject().value(QStringLiteral("data_offsets")).toArray();
            // Comparing raw bytes covers the 16-bit types too, for which the view offers no typed
            // access.
            QCOMPARE(std::memcmp(view->data, bytes.constData() + dataStart + offsets[0].toInteger(), view->bytes), 0);
            // f32() yields elements for F32 tensors and an empty span for other types, so 16-bit
            // data is never read as floats.
            if (view->dtype == DType::F32) {
                QCOMPARE(qint64(view->f32().size()), elements);
                for (int64_t i = 0; i < elements; ++i)
                    QCOMPARE(view->f32()[std::size_t(i)], tolka::test::fakeValue(n, i));
            } else {
                QVERIFY(view->f32().empty());
            }
        }
        QVERIFY(!file->tensor(QStringLiteral("not there")));
    }

    void refusesADamagedFile_data()
    {
        QTest::addColumn<FileBytes>("bytes");
        QTest::addColumn<QStringList>("expected");
        // The rows' functions run after this slot has returned, so they capture this array by
        // value; a reference would dangle.
        const QByteArray valid = tolka::test::safetensorsBytes(threeTensors);

        // The data is 52 bytes long. Cutting 3 leaves 49, so a and b are still whole and c, which
        // ends at 52, must be the one named.
        QTest::newRow("truncated inside the last tensor")
            << FileBytes([valid] { return valid.left(valid.size() - 3); })
            << QStringList{QStringLiteral("tensor c"), QStringLiteral("truncated")};
        QTest::newRow("truncated inside the length prefix")
            << FileBytes([valid] { return valid.left(5); }) << QStringList{QStringLiteral("truncated")};
        QTest::newRow("an empty file") << FileBytes([] { return QByteArray(); })
                                       << QStringList{QStringLiteral("truncated")};
        // 30 bytes are the whole prefix and 22 bytes of header, so the prefix is readable but
        // promises more than the file has.
        QTest::newRow("truncated inside the header")
            << FileBytes([valid] { return valid.left(30); }) << QStringList{QStringLiteral("header length")};
        // The prefix is little-endian, so byte 5 counts in units of 2^40. It was zero for so small
        // a header.
        QTest::newRow("a header length beyond the file") << FileBytes([valid] {
            QByteArray bytes = valid;
            bytes[5] = char(0x01); // about 2^40
            return bytes;
        }) << QStringList{QStringLiteral("header length"), QStringLiteral("beyond the end of the file")};
        // With length zero the header is empty text, which is no JSON document; the error comes
        // from the parser, not from the length check.
        QTest::newRow("a header length of zero") << FileBytes([valid] {
            QByteArray bytes = valid;
            std::memset(bytes.data(), 0, 8);
            return bytes;
        }) << QStringList{QStringLiteral("not valid JSON")};
        // The writer gives even this broken text a correct length prefix, so the reader gets as
        // far as parsing it.
        QTest::newRow("a header that is not JSON")
            << FileBytes([] { return tolka::test::safetensorsBytes("{\"a\": {\"dtype\": ", QByteArray(16, '\0')); })
            << QStringList{QStringLiteral("not valid JSON")};
        QTest::newRow("a header that is a JSON array")
            << FileBytes([] { return tolka::test::safetensorsBytes("[1, 2]", QByteArray()); })
            << QStringList{QStringLiteral("not a JSON object")};
        // Two 8-byte elements would fill the span of 16 exactly, which leaves the dtype as the
        // only thing to refuse.
        QTest::newRow("an unknown dtype") << FileBytes([] {
            return withEntry(QStringLiteral("b"), entry(QStringLiteral("I64"), {2}, QJsonArray{24, 40}));
        }) << QStringList{QStringLiteral("tensor b"), QStringLiteral("I64")};
        // Five F32 elements need 20 bytes and the span 24 to 40 has 16; the message must give both
        // numbers.
        QTest::newRow("a span shorter than dtype x shape") << FileBytes([] {
            return withEntry(QStringLiteral("b"), entry(QStringLiteral("F32"), {5}, QJsonArray{24, 40}));
        }) << QStringList{QStringLiteral("tensor b"), QStringLiteral("spans 16 bytes"), QStringLiteral("needs 20")};
        // The span's 16 bytes fit the shape, but the data ends at 52. The span also runs into c at
        // 40 to 52, so this row settles that the end is reported rather than the overlap.
        QTest::newRow("a span past the data of an intact file") << FileBytes([] {
            return withEntry(QStringLiteral("b"), entry(QStringLiteral("F32"), {4}, QJsonArray{48, 64}));
        }) << QStringList{QStringLiteral("tensor b"), QStringLiteral("past its end")};
        // Tensor a ends at 24, so bytes 16 to 24 would belong to both. Size and alignment are
        // right.
        QTest::newRow("spans that overlap") << FileBytes([] {
            return withEntry(QStringLiteral("b"), entry(QStringLiteral("F32"), {4}, QJsonArray{16, 32}));
        }) << QStringList{QStringLiteral("tensors a and b overlap")};
        // Here b (4 to 8) and c (16 to 20) both lie within a (0 to 24) but not within each other.
        // The pair to be named is the first in data order.
        QTest::newRow("a span inside another tensor's span") << FileBytes([] {
            SafetensorsLayout layout = tolka::test::layOut(threeTensors);
            layout.header.insert(QStringLiteral("b"), entry(QStringLiteral("F32"), {1}, QJsonArray{4, 8}));
            layout.header.insert(QStringLiteral("c"), entry(QStringLiteral("F32"), {1}, QJsonArray{16, 20}));
            return tolka::test::safetensorsBytes(layout);
        }) << QStringList{QStringLiteral("tensors a and b overlap")};
        // The shape needs no bytes, so nothing but the order of the offsets is wrong. In unsigned
        // arithmetic 24 - 40 would become a huge size.
        QTest::newRow("offsets the wrong way round") << FileBytes([] {
            return withEntry(QStringLiteral("b"), entry(QStringLiteral("F32"), {0}, QJsonArray{40, 24}));
        }) << QStringList{QStringLiteral("tensor b"), QStringLiteral("data_offsets")};
        // QJsonValue's number conversions turn a string into their default, 0, without complaint,
        // so the type has to be checked before the value is used.
        QTest::newRow("offsets that are not numbers") << FileBytes([] {
            return withEntry(QStringLiteral("b"),
                             entry(QStringLiteral("F32"), {4}, QJsonArray{QStringLiteral("24"), 40}));
        }) << QStringList{QStringLiteral("tensor b"), QStringLiteral("data_offsets")};
        QTest::newRow("a negative size in the shape") << FileBytes([] {
            return withEntry(QStringLiteral("b"), entry(QStringLiteral("F32"), {-4}, QJsonArray{24, 40}));
        }) << QStringList{QStringLiteral("tensor b"), QStringLiteral("shape")};
        // 1.5 elements of 4 bytes are 6, just what the span 24 to 30 holds. The sizes agree, so
        // the shape itself must be checked for whole numbers.
        QTest::newRow("a fractional size in the shape") << FileBytes([] {
            return withEntry(QStringLiteral("b"), entry(QStringLiteral("F32"), {1.5}, QJsonArray{24, 30}));
        }) << QStringList{QStringLiteral("tensor b"), QStringLiteral("shape")};
        // 2^32 times 2^32 is 2^64, which wraps to 0 in 64 bits. The product has to be checked for
        // overflow before it is compared with the span. The sizes are written as doubles, the form
        // JSON numbers take.
        QTest::newRow("a shape too large for any file") << FileBytes([] {
            return withEntry(QStringLiteral("b"),
                             entry(QStringLiteral("F32"), {4294967296.0, 4294967296.0}, QJsonArray{24, 40}));
        }) << QStringList{QStringLiteral("tensor b"), QStringLiteral("too large")};
        // The span 26 to 34 has the right 8 bytes and stays clear of a and c, but 26 is no
        // multiple of 4. Floats are read in place, so their address must be aligned.
        QTest::newRow("an F32 tensor not on a multiple of 4 bytes") << FileBytes([] {
            return withEntry(QStringLiteral("b"), entry(QStringLiteral("F32"), {2}, QJsonArray{26, 34}));
        }) << QStringList{QStringLiteral("tensor b"), QStringLiteral("aligned")};
        QTest::newRow("a tensor described by a number") << FileBytes([] {
            SafetensorsLayout layout = tolka::test::layOut(threeTensors);
            layout.header.insert(QStringLiteral("b"), 7);
            return tolka::test::safetensorsBytes(layout);
        }) << QStringList{QStringLiteral("tensor b")};
        QTest::newRow("metadata that is not strings") << FileBytes([] {
            SafetensorsLayout layout = tolka::test::layOut(threeTensors);
            layout.header.insert(QStringLiteral("__metadata__"), QJsonObject{{QStringLiteral("format"), 3}});
            return tolka::test::safetensorsBytes(layout);
        }) << QStringList{QStringLiteral("__metadata__")};
    }

    void refusesADamagedFile()
    {
        QFETCH(FileBytes, bytes);
        QFETCH(QStringList, expected);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("model.safetensors"));
        QVERIFY(tolka::test::writeBytes(path, bytes()));
        QString error;
        QVERIFY(!SafetensorsFile::open(path, &error));
        // Rows list fragments, all of which must appear, so a message can be reworded as long as
        // it still names the tensor and the reason.
        for (const QString &piece : expected)
            QVERIFY2(error.contains(piece), qPrintable(QStringLiteral("\"%1\" lacks \"%2\"").arg(error, piece)));
    }

    void refusesWhatIsNotAFile_data()
    {
        QTest::addColumn<QString>("relativePath");
        QTest::addColumn<QString>("expected");
        // The expected text is the system's own wording for ENOENT, so the reader has to pass the
        // operating system's reason on.
        QTest::newRow("a missing file") << QStringLiteral("missing.safetensors") << QStringLiteral("No such file");
        // "." resolves to the temporary folder itself, which exists and so must be refused for its
        // kind.
        QTest::newRow("a folder") << QStringLiteral(".") << QStringLiteral("not a regular file");
    }

    void refusesWhatIsNotAFile()
    {
        QFETCH(QString, relativePath);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        QString error;
        QVERIFY(!SafetensorsFile::open(dir.filePath(relativePath), &error));
        QVERIFY2(error.contains(expected), qPrintable(error));
    }

    // The views point into the mapping, which a move hands over unchanged.
    void viewsOutliveAMove()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("model.safetensors"));
        QVERIFY(tolka::test::writeBytes(path, tolka::test::safetensorsBytes(threeTensors)));
        std::optional<SafetensorsFile> first = SafetensorsFile::open(path, nullptr);
        QVERIFY(first);
        const TensorView before = *first->tensor(QStringLiteral("b"));
        SafetensorsFile moved = std::move(*first);
        // Destroying the moved-from object before the next read is the point of the test: if it
        // still owned the mapping, the memory behind both views would go with it.
        first.reset();
        const TensorView after = *moved.tensor(QStringLiteral("b"));
        QCOMPARE(after.data, before.data);
        // Element 3 of b, the tensor with index 1, is 1 * 1000 + 3 = 1003. Reading it shows that
        // the memory is still mapped, which equal pointers alone would not.
        QCOMPARE(after.f32()[3], tolka::test::fakeValue(1, 3));
    }

    void readsTheRealWhisperTinyWeights_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<std::vector<int64_t>>("shape");
        // PyTorch stores a convolution's weight as output channels, input channels, kernel width:
        // here 384 from 80 mel bands, 3 wide.
        QTest::newRow("conv1") << QStringLiteral("model.encoder.conv1.weight") << std::vector<int64_t>{384, 80, 3};
        QTest::newRow("conv2") << QStringLiteral("model.encoder.conv2.weight") << std::vector<int64_t>{384, 384, 3};
        QTest::newRow("encoder positions")
            << QStringLiteral("model.encoder.embed_positions.weight") << std::vector<int64_t>{1500, 384};
        QTest::newRow("token embedding") << QStringLiteral("model.decoder.embed_tokens.weight")
                                         << std::vector<int64_t>{51865, 384};
        QTest::newRow("decoder positions")
            << QStringLiteral("model.decoder.embed_positions.weight") << std::vector<int64_t>{448, 384};
        // A linear layer's weight is output by input, so fc1 widens 384 to 1536 and fc2, in the
        // next row, is the other way round.
        QTest::newRow("an MLP's first layer")
            << QStringLiteral("model.encoder.layers.3.fc1.weight") << std::vector<int64_t>{1536, 384};
        QTest::newRow("an MLP's second layer")
            << QStringLiteral("model.decoder.layers.0.fc2.weight") << std::vector<int64_t>{384, 1536};
        QTest::newRow("cross-attention keys")
            << QStringLiteral("model.decoder.layers.2.encoder_attn.k_proj.weight") << std::vector<int64_t>{384, 384};
        QTest::newRow("a layer norm") << QStringLiteral("model.decoder.layer_norm.bias") << std::vector<int64_t>{384};
        // An empty shape in this table means that the file must not have the tensor. That leaves
        // no way to list a scalar here, unlike in the table for written files.
        QTest::newRow("no bias on the keys")
            << QStringLiteral("model.encoder.layers.0.self_attn.k_proj.bias") << std::vector<int64_t>{};
        QTest::newRow("no separate output projection") << QStringLiteral("proj_out.weight") << std::vector<int64_t>{};
    }

    void readsTheRealWhisperTinyWeights()
    {
        QFETCH(QString, name);
        QFETCH(std::vector<int64_t>, shape);
        // The macro declares the variable folder and holds a QVERIFY2, which returns from the
        // enclosing function on failure, so it belongs directly in the slot.
        TOLKA_REQUIRE_WHISPER_TINY(folder);
        QString error;
        const std::optional<SafetensorsFile> file =
            SafetensorsFile::open(QDir(folder).filePath(QStringLiteral("model.safetensors")), &error);
        QVERIFY2(file, qPrintable(error));
        // 5 encoder and 3 decoder tensors outside the layers, 15 per encoder
        // layer and 24 per decoder layer.
        QCOMPARE(file->names().size(), 5 + 2 + 4 * 15 + 2 + 2 + 4 * 24);
        const std::optional<TensorView> view = file->tensor(name);
        // Rows for absent tensors end here, before the view is dereferenced.
        if (shape.empty()) {
            QVERIFY2(!view, qPrintable(name));
            return;
        }
        QVERIFY2(view, qPrintable(name));
        QCOMPARE(view->dtype, DType::F32);
        QCOMPARE(shapeText(view->shape), shapeText(shape));
        // The loop reads the tensor to its last element, so the whole view has to lie in readable
        // memory.
        for (float value : view->f32())
            QVERIFY2(std::isfinite(value), qPrintable(name));
    }

    // The encoder's positions are the model's fixed sinusoids: for position
    // p, sin(p * f_i) in the first half and cos(p * f_i) in the second, with
    // f_i = 10000^(-i / (d/2 - 1)). Reading them back proves the views land
    // on the right bytes, not only that the header parses. The hub's file
    // holds them rounded to half precision (0.84130859375 for sin 1), hence
    // the tolerance.
    void viewsTheRealEncoderPositionsWhereTheyLie()
    {
        TOLKA_REQUIRE_WHISPER_TINY(folder);
        const std::optional<SafetensorsFile> file =
            SafetensorsFile::open(QDir(folder).filePath(QStringLiteral("model.safetensors")), nullptr);
        QVERIFY(file);
        // The TensorView is a temporary, but the span points into the file's mapping and stays
        // valid as long as file does.
        const std::span<const float> positions =
            file->tensor(QStringLiteral("model.encoder.embed_positions.weight"))->f32();
        const int d = 384, half = d / 2;
        // The samples include both ends: for p = 1499 and i = 191 the cosine is read at 1499 * 384
        // + 192 + 191 = 575999, the last of the 1500 * 384 elements. Position 0 must give 0 for
        // each sine and 1 for each cosine.
        for (int p : {0, 1, 77, 1499}) {
            for (int i : {0, 1, 100, half - 1}) {
                // The same power of 10000 written as an exponential: i = 0 gives frequency 1 and i
                // = 191 gives 1/10000.
                const double frequency = std::exp(-std::log(10000.0) * i / (half - 1));
                // For p = 1 and i = 0 the sine is about 0.84147 and the stored value 0.84131, a
                // difference of 0.00016 and well inside the limit.
                QVERIFY(std::abs(positions[std::size_t(p * d + i)] - std::sin(p * frequency)) < 1e-3);
                QVERIFY(std::abs(positions[std::size_t(p * d + half + i)] - std::cos(p * frequency)) < 1e-3);
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestSafetensorsFile)
#include "test_safetensors_file.moc"
