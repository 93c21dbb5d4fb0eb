// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Which speech models exist and where. A locale is installed when a model
// directory for it exists: one of ours under the models root
// (<root>/<locale>/), or a built-in one such as the distribution's package.
// A locale is supported when it is installed or the catalog lists it.
//
// Locale identifiers are compared in one canonical form, "en-US": the
// process forms "en_US" and "en_US.UTF-8" are the same locale, and a bare
// language ("en") stands for the first known locale of that language.
// Identifiers are also directory names, so anything that is not a plain
// language tag is no locale at all.
//
// The catalog is a JSON object {"models": {"<locale>": {"url": "https://…",
// "size": <bytes>, "sha256": "<hex>", "unpackedSize": <bytes>}}}, where
// unpackedSize is optional. Entries that are not complete and well formed are
// left out.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace tolka {

// "en-US" for "en_US.UTF-8", "en-us" or "en-US"; empty when the identifier
// is not a language tag.
QString canonicalLocaleIdentifier(const QString &identifier);

struct ModelCatalogEntry {
    QString locale;
    QUrl url;
    qint64 size = 0;
    // Lower-case hex.
    QByteArray sha256;
    // The most the archive may unpack to: the catalog's unpackedSize, else
    // a generous multiple of the archive's size (models compress about 3:1).
    qint64 maximumUnpackedSize = 0;

    static constexpr qint64 defaultUnpackRatio = 20;
};

class ModelCatalog {
public:
    // Malformed JSON gives an empty catalog and the reason in error.
    static ModelCatalog fromJson(const QByteArray &json, QString *error = nullptr);
    // A missing file is an empty catalog.
    static ModelCatalog load(const QString &path);

    const QList<ModelCatalogEntry> &entries() const { return m_entries; }
    std::optional<ModelCatalogEntry> entry(const QString &locale) const;

private:
    QList<ModelCatalogEntry> m_entries;
};

class ModelInventory {
public:
    // Whether a directory holds a usable model; the backend knows its layout.
    using ModelCheck = std::function<bool(const QString &directory)>;

    ModelInventory(QString modelsRoot, QMap<QString, QString> builtInModels, ModelCatalog catalog,
                   ModelCheck isModelDirectory);

    std::optional<QString> supportedLocale(const QString &identifier) const;
    // The installed model's directory: ours first, then the built-in one.
    std::optional<QString> modelDirectory(const QString &locale) const;
    bool isInstalled(const QString &locale) const { return modelDirectory(locale).has_value(); }
    // A directory that came with the system (the distribution's package),
    // not one the user or an installation put under the models root.
    bool isBuiltInDirectory(const QString &directory) const { return m_builtInModels.values().contains(directory); }
    // Where an installation of the locale goes.
    QString installDirectory(const QString &locale) const;
    const QString &modelsRoot() const { return m_modelsRoot; }
    const ModelCatalog &catalog() const { return m_catalog; }
    const ModelCheck &modelCheck() const { return m_isModelDirectory; }

private:
    QStringList knownLocales() const;

    QString m_modelsRoot;
    QMap<QString, QString> m_builtInModels;
    ModelCatalog m_catalog;
    ModelCheck m_isModelDirectory;
};

} // namespace tolka
