// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Feeds arbitrary bytes to the model catalog and to the locale rules. Every
// entry the catalog keeps must be one the installer may fetch, and every
// locale, from the catalog or from the process, must name a directory
// directly below the models root.

#include "speech/ModelInventory.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include <cstddef>
#include <cstdint>

namespace {

bool neverAModel(const QString &)
{
    return false;
}

void checkLocale(const tolka::ModelInventory &inventory, const QString &locale)
{
    if (locale.isEmpty())
        return;
    if (tolka::canonicalLocaleIdentifier(locale) != locale)
        __builtin_trap();
    const QString directory = inventory.installDirectory(locale);
    if (QDir::cleanPath(directory) != directory || QFileInfo(directory).path() != inventory.modelsRoot()
        || locale.startsWith(QLatin1Char('.')) || locale.contains(QLatin1Char('/'))
        || locale.contains(QLatin1Char('\n')))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool quiet = [] {
        QLoggingCategory::setFilterRules(QStringLiteral("*.warning=false"));
        return true;
    }();
    (void)quiet;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const tolka::ModelCatalog catalog = tolka::ModelCatalog::fromJson(bytes);
    const tolka::ModelInventory inventory(QStringLiteral("/models"), {}, catalog, neverAModel);
    for (const tolka::ModelCatalogEntry &entry : catalog.entries()) {
        const QString scheme = entry.url.scheme();
        if ((scheme != QLatin1String("https") && scheme != QLatin1String("http")) || entry.size <= 0
            || entry.sha256.size() != 64 || entry.maximumUnpackedSize <= 0)
            __builtin_trap();
        checkLocale(inventory, entry.locale);
    }
    const QString identifier = QString::fromUtf8(bytes.left(64));
    checkLocale(inventory, tolka::canonicalLocaleIdentifier(identifier));
    if (const auto supported = inventory.supportedLocale(identifier))
        checkLocale(inventory, *supported);
    return 0;
}
