// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Feeds arbitrary bytes to the settings loader as the settings file, then
// assigns every property so the write path runs over whatever was loaded.

#include "settings/TolkaSettings.h"
#include "platform/xdg/JsonSettingsFile.h"

#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static QTemporaryDir dir;
    static const bool quiet = [] {
        QLoggingCategory::setFilterRules(QStringLiteral("*.warning=false"));
        return true;
    }();
    (void)quiet;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    QFile::remove(path + QStringLiteral(".bad"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    tolka::TolkaSettings settings(std::make_unique<tolka::JsonSettingsFile>(path));
    settings.addDictionaryWord(
        QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(std::min<std::size_t>(size, 64))));
    settings.setTextTone(settings.textTone());
    settings.setAiCleanupEnabled(!settings.aiCleanupEnabled());
    settings.setHotkeyDisplayName(settings.hotkeyDisplayName());

    // Whatever was loaded, the file now holds a JSON object that loads again.
    tolka::TolkaSettings reloaded(std::make_unique<tolka::JsonSettingsFile>(path));
    if (reloaded.aiCleanupEnabled() != settings.aiCleanupEnabled()
        || reloaded.dictionaryWords() != settings.dictionaryWords())
        __builtin_trap();
    return 0;
}
