// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// A .safetensors weights file, mapped read-only once and viewed in place.
//
// The file is 8 bytes of little-endian u64 N, N bytes of a UTF-8 JSON object
// {name: {"dtype", "shape", "data_offsets": [begin, end]}, "__metadata__": {}},
// then the data, with offsets counted from its first byte. open() checks the
// whole header before it returns: every tensor's span must be dtype × shape
// bytes, lie inside the data region, overlap no other tensor, and start on a
// multiple of its element size, so a view can be read as its element type
// where it lies. A file that fails any check is refused with an error that
// names the tensor, where there is one; the caller names the file. Nothing
// aborts.
//
// The views point into the mapping and stay valid while the SafetensorsFile
// (or the one it was moved into) lives. The weights are little-endian, as is
// every machine this runs on.

#include <QHash>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tolka::whisper {

enum class DType { F32, F16, BF16 };

// Bytes per element.
std::size_t dtypeSize(DType dtype);
// As the header spells it: "F32", "F16", "BF16".
QString dtypeName(DType dtype);

struct TensorView {
    QString name;
    DType dtype = DType::F32;
    std::vector<int64_t> shape;
    const std::byte *data = nullptr;
    std::size_t bytes = 0;

    int64_t elements() const;
    // The elements of an F32 tensor; empty for any other dtype.
    std::span<const float> f32() const;
};

class SafetensorsFile {
public:
    // Maps and checks path. Nothing, with *error set, when it cannot be read
    // or its header is wrong.
    static std::optional<SafetensorsFile> open(const QString &path, QString *error);

    SafetensorsFile(SafetensorsFile &&other) noexcept;
    SafetensorsFile &operator=(SafetensorsFile &&other) noexcept;
    SafetensorsFile(const SafetensorsFile &) = delete;
    SafetensorsFile &operator=(const SafetensorsFile &) = delete;
    ~SafetensorsFile();

    std::optional<TensorView> tensor(const QString &name) const;
    // In the order of their data in the file.
    QStringList names() const;
    // The "__metadata__" strings, e.g. {"format": "pt"}.
    QHash<QString, QString> metadata() const { return m_metadata; }
    QString path() const { return m_path; }

private:
    SafetensorsFile() = default;
    void unmap() noexcept;

    QString m_path;
    void *m_mapping = nullptr;
    std::size_t m_mappedBytes = 0;
    std::vector<TensorView> m_tensors;
    QHash<QString, std::size_t> m_index;
    QHash<QString, QString> m_metadata;
};

} // namespace tolka::whisper
