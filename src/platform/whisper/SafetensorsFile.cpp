// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/whisper/SafetensorsFile.h"

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolka::whisper {

namespace {

// Opens a safetensors weights file by mapping it read-only, then checks its length prefix, its
// JSON header and the span of each tensor before handing anything out. Control runs through open()
// in order: file size, header length, JSON, tensor entries, overlaps, and last a reordering of the
// views by data position. The object under construction owns the mapping from the moment it
// exists, so an early error return unmaps it through the destructor. Lookups go from a name
// through a hash to a position in the vector of views, so the two must change together. Moving an
// object hands over the mapping without changing its address.
constexpr std::size_t lengthPrefixBytes = 8;

// Matches the header's spelling exactly, including case. A type that is not listed gives nothing,
// which open() turns into an error naming the tensor.
std::optional<DType> parseDType(const QString &name)
{
    if (name == QLatin1String("F32"))
        return DType::F32;
    if (name == QLatin1String("F16"))
        return DType::F16;
    if (name == QLatin1String("BF16"))
        return DType::BF16;
    return std::nullopt;
}

// JSON numbers are doubles; a size or an offset is only trusted when it is a
// whole number that a double holds exactly.
std::optional<uint64_t> wholeNumber(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // The limit is 2^53. The first test is written as a negation so that NaN, which fails any
    // comparison, is refused as well; 24.0 passes, while 24.5 and -1 do not.
    if (!(number >= 0.0) || number > 9007199254740992.0 || std::floor(number) != number)
        return std::nullopt;
    return uint64_t(number);
}

// Reads errno, so it has to be called right after the system call that failed, before another call
// can overwrite it.
QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Closes a descriptor on every return path of open().
struct Descriptor {
    // A negative value means nothing is owned, so a failed open leaves the destructor with nothing
    // to close.
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

// open() divides by this size when it checks alignment, so a new DType needs a case here: falling
// through to the 0 would make that a division by zero.
std::size_t dtypeSize(DType dtype)
{
    switch (dtype) {
    case DType::F32:
        return 4;
    case DType::F16:
        return 2;
    case DType::BF16:
        return 2;
    }
    return 0;
}

QString dtypeName(DType dtype)
{
    switch (dtype) {
    case DType::F32:
        return QStringLiteral("F32");
    case DType::F16:
        return QStringLiteral("F16");
    case DType::BF16:
        return QStringLiteral("BF16");
    }
    return {};
}

// A scalar has an empty shape and counts as 1 element, a zero dimension gives 0, and [2, 3] gives
// 6. For a view made by open() the product cannot overflow, because open() already multiplied the
// same sizes with an overflow check.
int64_t TensorView::elements() const
{
    int64_t count = 1;
    for (int64_t d : shape)
        count *= d;
    return count;
}

std::span<const float> TensorView::f32() const
{
    if (dtype != DType::F32)
        return {};
    // Reading the bytes as floats in place relies on the alignment check in open(). 24 bytes give
    // a span of 6.
    return {reinterpret_cast<const float *>(data), bytes / sizeof(float)};
}

std::optional<SafetensorsFile> SafetensorsFile::open(const QString &path, QString *error)
{
    // Callers may pass a null error and still learn of the failure from the empty result.
    const auto fail = [error](const QString &why) -> std::optional<SafetensorsFile> {
        if (error)
            *error = why;
        return std::nullopt;
    };

    // O_NONBLOCK keeps the open from waiting when the path is a FIFO without a writer; the
    // regular-file test below then refuses it. O_CLOEXEC keeps the descriptor out of programs
    // started later.
    Descriptor file{::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (file.fd < 0)
        return fail(QStringLiteral("cannot open it: %1").arg(systemError()));
    struct stat status { };
    if (::fstat(file.fd, &status) != 0)
        return fail(QStringLiteral("cannot read it: %1").arg(systemError()));
    if (!S_ISREG(status.st_mode))
        return fail(QStringLiteral("it is not a regular file"));
    const auto fileBytes = std::size_t(status.st_size);
    // Besides giving a clear message, this keeps the subtraction of the prefix below from
    // wrapping, and keeps an empty file away from mmap, which rejects a zero length.
    if (fileBytes < lengthPrefixBytes)
        return fail(
            QStringLiteral("the file is truncated: %1 bytes, fewer than the 8 of the header length").arg(fileBytes));

    SafetensorsFile result;
    result.m_path = path;
    void *mapping = ::mmap(nullptr, fileBytes, PROT_READ, MAP_PRIVATE, file.fd, 0);
    if (mapping == MAP_FAILED)
        return fail(QStringLiteral("cannot map it: %1").arg(systemError()));
    // From here on the result releases the mapping on each failing return. The mapping outlasts
    // the descriptor, which is closed when open() ends.
    result.m_mapping = mapping;
    result.m_mappedBytes = fileBytes;
    const auto *bytes = static_cast<const unsigned char *>(mapping);

    // The length is put together byte by byte, lowest first, so bytes 10 01 00 ... (hex) give 16 +
    // 256 = 272.
    uint64_t headerBytes = 0;
    for (std::size_t i = 0; i < lengthPrefixBytes; ++i)
        headerBytes |= uint64_t(bytes[i]) << (8 * i);
    // The prefix is subtracted from the file size rather than added to the header length, because
    // a huge length plus 8 could wrap around and pass.
    if (headerBytes > fileBytes - lengthPrefixBytes)
        return fail(QStringLiteral("the header length %1 goes beyond the end of the file (%2 bytes)")
                        .arg(headerBytes)
                        .arg(fileBytes));
    // With a 100-byte header the data starts at byte 108, and a tensor with begin 24 lies at byte
    // 132 of the file.
    const std::size_t dataStart = lengthPrefixBytes + std::size_t(headerBytes);
    const std::size_t dataBytes = fileBytes - dataStart;

    QJsonParseError parseError{};
    // fromRawData wraps the mapped bytes without copying them, so the mapping has to stay in place
    // while the parser runs.
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(reinterpret_cast<const char *>(bytes + lengthPrefixBytes),
                                                        qsizetype(headerBytes)),
                                &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return fail(QStringLiteral("the header is not valid JSON: %1 at byte %2")
                        .arg(parseError.errorString())
                        .arg(parseError.offset));
    if (!document.isObject())
        return fail(QStringLiteral("the header is not a JSON object"));

    const QJsonObject header = document.object();
    struct Span {
        uint64_t begin, end;
        // The position in m_tensors in header order, which is valid until the views are reordered
        // at the end.
        std::size_t tensor;
    };
    std::vector<Span> spans;
    for (auto it = header.constBegin(); it != header.constEnd(); ++it) {
        const QString name = it.key();
        if (name == QLatin1String("__metadata__")) {
            if (!it.value().isObject())
                return fail(QStringLiteral("__metadata__ is not a JSON object"));
            const QJsonObject metadata = it.value().toObject();
            for (auto m = metadata.constBegin(); m != metadata.constEnd(); ++m) {
                if (!m.value().isString())
                    return fail(QStringLiteral("__metadata__ entry %1 is not a string").arg(m.key()));
                result.m_metadata.insert(m.key(), m.value().toString());
            }
            continue;
        }
        if (!it.value().isObject())
            return fail(QStringLiteral("tensor %1 is not described by a JSON object").arg(name));
        const QJsonObject entry = it.value().toObject();

        const QString dtypeText = entry.value(QLatin1String("dtype")).toString();
        const std::optional<DType> dtype = parseDType(dtypeText);
        if (!dtype)
            return fail(
                QStringLiteral("tensor %1 has dtype \"%2\"; only F32, F16 and BF16 are read").arg(name, dtypeText));

        const QJsonValue shapeValue = entry.value(QLatin1String("shape"));
        if (!shapeValue.isArray())
            return fail(QStringLiteral("tensor %1 has no shape").arg(name));
        TensorView view;
        view.name = name;
        view.dtype = *dtype;
        // Starting from the element size makes a scalar need exactly one element. For F32 [2, 3]
        // the value goes 4, 8, 24, and data_offsets must then span 24 bytes.
        uint64_t expectedBytes = dtypeSize(*dtype);
        for (const QJsonValue &dimension : shapeValue.toArray()) {
            const std::optional<uint64_t> size = wholeNumber(dimension);
            if (!size || *size > uint64_t(INT64_MAX))
                return fail(QStringLiteral("tensor %1 has a shape that is not a list of sizes").arg(name));
            // Without the check a product that wrapped to a small number could match a small span,
            // and the shape would promise far more elements than the mapping holds.
            if (__builtin_mul_overflow(expectedBytes, *size, &expectedBytes))
                return fail(QStringLiteral("tensor %1 has a shape too large for any file").arg(name));
            view.shape.push_back(int64_t(*size));
        }

        const QJsonArray offsets = entry.value(QLatin1String("data_offsets")).toArray();
        uint64_t begin = 0, end = 0;
        if (offsets.size() == 2) {
            // wholeNumber() never exceeds 2^53, so UINT64_MAX can stand for a bad offset without
            // clashing with a real one. A missing data_offsets becomes an empty array and fails
            // the size test.
            begin = wholeNumber(offsets[0]).value_or(UINT64_MAX);
            end = wholeNumber(offsets[1]).value_or(UINT64_MAX);
        }
        if (offsets.size() != 2 || begin == UINT64_MAX || end == UINT64_MAX || begin > end)
            return fail(QStringLiteral("tensor %1 has no valid data_offsets [begin, end]").arg(name));
        if (end - begin != expectedBytes)
            return fail(QStringLiteral("tensor %1 spans %2 bytes, but %3 of that shape needs %4")
                            .arg(name)
                            .arg(end - begin)
                            .arg(dtypeName(*dtype))
                            .arg(expectedBytes));
        // Since begin <= end was checked above, testing end alone places the whole span inside the
        // data region.
        if (end > dataBytes)
            return fail(QStringLiteral("tensor %1 ends at byte %2 of the data, past its end at %3: "
                                       "the file is truncated or its header is wrong")
                            .arg(name)
                            .arg(end)
                            .arg(dataBytes));
        // The views are read as their element type in place, which needs
        // each tensor to start on a multiple of its element size.
        if ((dataStart + begin) % dtypeSize(*dtype) != 0)
            return fail(
                QStringLiteral("tensor %1 is not aligned to its %2-byte elements").arg(name).arg(dtypeSize(*dtype)));

        view.data = reinterpret_cast<const std::byte *>(bytes + dataStart + begin);
        view.bytes = std::size_t(expectedBytes);
        // The current size is the index the view is about to get, so both uses must come before
        // the push_back.
        spans.push_back({begin, end, result.m_tensors.size()});
        result.m_index.insert(name, result.m_tensors.size());
        result.m_tensors.push_back(std::move(view));
    }

    // Sorting by start lets one pass find overlaps. At equal starts the shorter span comes first,
    // so an empty tensor precedes the one that shares its offset.
    std::sort(spans.begin(), spans.end(),
              [](const Span &a, const Span &b) { return a.begin < b.begin || (a.begin == b.begin && a.end < b.end); });
    const Span *reach = nullptr; // the span that reaches furthest so far
    for (const Span &span : spans) {
        if (span.begin == span.end)
            continue; // an empty tensor holds no bytes to share
        // Spans that only touch are fine: [0, 24) then [24, 40) passes, while [0, 24) then [20,
        // 40) is refused because 20 < 24.
        if (reach && span.begin < reach->end)
            return fail(QStringLiteral("tensors %1 and %2 overlap")
                            .arg(result.m_tensors[reach->tensor].name, result.m_tensors[span.tensor].name));
        if (!reach || span.end > reach->end)
            reach = &span;
    }

    // QJsonObject keeps its keys sorted, so the header's own order is gone;
    // the views are kept in the order of their data instead.
    std::vector<TensorView> inDataOrder;
    inDataOrder.reserve(spans.size());
    result.m_index.clear();
    for (const Span &span : spans) {
        // The name is copied into the index before the view is moved out on the next line. The
        // index is rebuilt from scratch because the old positions no longer apply.
        result.m_index.insert(result.m_tensors[span.tensor].name, inDataOrder.size());
        inDataOrder.push_back(std::move(result.m_tensors[span.tensor]));
    }
    result.m_tensors = std::move(inDataOrder);
    return result;
}

// The members take their default initialisers first, so the unmap() inside the assignment finds a
// null mapping and does nothing.
SafetensorsFile::SafetensorsFile(SafetensorsFile &&other) noexcept
{
    *this = std::move(other);
}

SafetensorsFile &SafetensorsFile::operator=(SafetensorsFile &&other) noexcept
{
    if (this != &other) {
        // The old mapping has to go before its pointer is overwritten, or it would leak. Views
        // taken from this object earlier dangle from here on.
        unmap();
        m_path = std::move(other.m_path);
        // Clearing the source's pointer leaves one owner, so its destructor does not unmap memory
        // the new owner still uses.
        m_mapping = std::exchange(other.m_mapping, nullptr);
        m_mappedBytes = std::exchange(other.m_mappedBytes, 0);
        m_tensors = std::move(other.m_tensors);
        m_index = std::move(other.m_index);
        m_metadata = std::move(other.m_metadata);
    }
    return *this;
}

SafetensorsFile::~SafetensorsFile()
{
    unmap();
}

void SafetensorsFile::unmap() noexcept
{
    if (m_mapping)
        ::munmap(m_mapping, m_mappedBytes);
    // Resetting both fields makes a second call harmless.
    m_mapping = nullptr;
    m_mappedBytes = 0;
}

std::optional<TensorView> SafetensorsFile::tensor(const QString &name) const
{
    const auto it = m_index.constFind(name);
    if (it == m_index.constEnd())
        return std::nullopt;
    // Copies the description only; its data pointer still leads into the mapping.
    return m_tensors[*it];
}

QStringList SafetensorsFile::names() const
{
    QStringList result;
    result.reserve(qsizetype(m_tensors.size()));
    for (const TensorView &t : m_tensors)
        result.append(t.name);
    return result;
}

} // namespace tolka::whisper
