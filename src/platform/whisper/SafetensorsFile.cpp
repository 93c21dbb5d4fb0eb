#include "platform/whisper/SafetensorsFile.h"

namespace tolka::whisper {

std::size_t dtypeSize(DType dtype)
{
    switch (dtype) {
    case DType::F32: return 4;
    case DType::F16: return 2;
    case DType::BF16: return 2;
    }
    return 0;
}

QString dtypeName(DType dtype)
{
    switch (dtype) {
    case DType::F32: return QStringLiteral("F32");
    case DType::F16: return QStringLiteral("F16");
    case DType::BF16: return QStringLiteral("BF16");
    }
    return {};
}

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
    return {reinterpret_cast<const float *>(data), bytes / sizeof(float)};
}

std::optional<SafetensorsFile> SafetensorsFile::open(const QString &path, QString *error)
{
    if (error)
        *error = QStringLiteral("not implemented yet");
    Q_UNUSED(path);
    return std::nullopt;
}

SafetensorsFile::SafetensorsFile(SafetensorsFile &&other) noexcept { *this = std::move(other); }

SafetensorsFile &SafetensorsFile::operator=(SafetensorsFile &&other) noexcept
{
    if (this != &other) {
        unmap();
        m_path = std::move(other.m_path);
        m_mapping = std::exchange(other.m_mapping, nullptr);
        m_mappedBytes = std::exchange(other.m_mappedBytes, 0);
        m_tensors = std::move(other.m_tensors);
        m_index = std::move(other.m_index);
        m_metadata = std::move(other.m_metadata);
    }
    return *this;
}

SafetensorsFile::~SafetensorsFile() { unmap(); }

void SafetensorsFile::unmap() noexcept {}

std::optional<TensorView> SafetensorsFile::tensor(const QString &name) const
{
    const auto it = m_index.constFind(name);
    if (it == m_index.constEnd())
        return std::nullopt;
    return m_tensors[*it];
}

QStringList SafetensorsFile::names() const
{
    QStringList result;
    for (const TensorView &t : m_tensors)
        result.append(t.name);
    return result;
}

} // namespace tolka::whisper
