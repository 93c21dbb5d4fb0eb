// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/whisper/ModelText.h"

#include "core/ConfigFile.h"

namespace tolka::whisper {

namespace {

// vocab.json is about 1 MB for the whisper family; the bound leaves room for
// larger vocabularies without reading a runaway file whole.
constexpr qint64 modelTextLimit = 64 * 1024 * 1024;

} // namespace

std::optional<QByteArray> readModelText(const QString &path, const QString &name, QString *error)
{
    ConfigFileRead read = readConfigFile(path, modelTextLimit, ConfigFileContent::Utf8Text);
    if (read.ok())
        return std::move(read.data);
    if (error) {
        const QString why = read.status == ConfigFileRead::Status::Missing ? QStringLiteral("no such file") : read.error;
        *error = QStringLiteral("%1 cannot be read: %2").arg(name, why);
    }
    return std::nullopt;
}

} // namespace tolka::whisper
