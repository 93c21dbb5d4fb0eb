// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The model folder's small files (its JSON and the merges), read the way
// Tolka reads its own: a FIFO or device in a file's place never blocks the
// load, nothing is read past a size no such file needs, and the bytes are
// UTF-8. The weights are mapped, not read (SafetensorsFile).

#include <QByteArray>
#include <QString>

#include <optional>

namespace tolka::whisper {

// The bytes, or nothing with *error "NAME cannot be read: why".
std::optional<QByteArray> readModelText(const QString &path, const QString &name, QString *error);

} // namespace tolka::whisper
