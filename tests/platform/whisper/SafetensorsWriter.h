// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Small .safetensors files that the tests write themselves: a list of
// tensors laid out back to back, each element a known value, and the raw
// pieces (header object, data, length prefix) to damage on purpose.

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <cstring>
#include <vector>

namespace tolka::test {

struct FakeTensor {
    QString name;
    std::vector<int64_t> shape;
    QString dtype = QStringLiteral("F32");
};

struct SafetensorsLayout {
    QJsonObject header;
    QByteArray data;
};

inline int64_t fakeElementBytes(const QString &dtype)
{
    return dtype == QLatin1String("F32") ? 4 : 2;
}

// The value of element i of the n-th tensor: distinct across tensors, so a
// view that points at the wrong place reads the wrong numbers.
inline float fakeValue(std::size_t n, int64_t i)
{
    return float(n) * 1000.0f + float(i);
}

// Each tensor starts on a multiple of 8 bytes, as the hub's files do. F32
// elements hold fakeValue(); 16-bit ones hold the low bits of i.
inline SafetensorsLayout layOut(const std::vector<FakeTensor> &tensors)
{
    SafetensorsLayout layout;
    for (std::size_t n = 0; n < tensors.size(); ++n) {
        const FakeTensor &t = tensors[n];
        while (layout.data.size() % 8 != 0)
            layout.data.append('\0');
        int64_t elements = 1;
        QJsonArray shape;
        for (int64_t d : t.shape) {
            elements *= d;
            shape.append(qint64(d));
        }
        const qint64 begin = layout.data.size();
        for (int64_t i = 0; i < elements; ++i) {
            if (t.dtype == QLatin1String("F32")) {
                const float value = fakeValue(n, i);
                layout.data.append(reinterpret_cast<const char *>(&value), sizeof value);
            } else {
                const uint16_t value = uint16_t(i);
                layout.data.append(reinterpret_cast<const char *>(&value), sizeof value);
            }
        }
        layout.header.insert(t.name,
                             QJsonObject{{QStringLiteral("dtype"), t.dtype},
                                         {QStringLiteral("shape"), shape},
                                         {QStringLiteral("data_offsets"),
                                          QJsonArray{begin, qint64(layout.data.size())}}});
    }
    layout.header.insert(QStringLiteral("__metadata__"), QJsonObject{{QStringLiteral("format"), QStringLiteral("pt")}});
    return layout;
}

// The file: the length prefix, the header text padded with spaces so the
// data starts on a multiple of 8, then the data.
inline QByteArray safetensorsBytes(const QByteArray &headerText, const QByteArray &data)
{
    QByteArray header = headerText;
    while ((8 + header.size()) % 8 != 0)
        header.append(' ');
    QByteArray file(8, '\0');
    const uint64_t length = uint64_t(header.size());
    for (int i = 0; i < 8; ++i)
        file[i] = char((length >> (8 * i)) & 0xff);
    return file + header + data;
}

inline QByteArray safetensorsBytes(const SafetensorsLayout &layout)
{
    return safetensorsBytes(QJsonDocument(layout.header).toJson(QJsonDocument::Compact), layout.data);
}

inline QByteArray safetensorsBytes(const std::vector<FakeTensor> &tensors)
{
    return safetensorsBytes(layOut(tensors));
}

inline bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace tolka::test
