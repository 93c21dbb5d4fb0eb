// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "speech/ModelInventory.h"

#include "core/ConfigFile.h"
#include "speech/SpeechLog.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <limits>

namespace tolka {

// Reduces locale names to one canonical tag and answers from it which models are installed, built
// in or offered for download. ModelCatalog turns JSON into checked entries; ModelInventory
// combines them with the directories under the models root and the built-in map. modelDirectory()
// is the single test of presence, on which isInstalled(), knownLocales() and through them
// supportedLocale() rest. It runs the model check again on every query, while the catalog and the
// built-in map stay as they were at construction. Callers with a freely spelled identifier go
// through supportedLocale() first, as the other lookups match the canonical form exactly.
QString canonicalLocaleIdentifier(const QString &identifier)
{
    QString tag = identifier.trimmed();
    // Drops the encoding and modifier of a process locale: "de_DE.UTF-8" and "de_DE@euro" both
    // leave "de_DE".
    const qsizetype cut = tag.indexOf(QRegularExpression(QStringLiteral("[.@]")));
    if (cut >= 0)
        tag.truncate(cut);
    // Anchored as a whole: "$" alone would also match before a final newline.
    static const QRegularExpression languageTag(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z]{2,8}([_-][A-Za-z0-9]{1,8})*")));
    // No slash or dot gets past this pattern, so an accepted tag is a single path component. "C"
    // is refused as well, being shorter than two letters.
    if (!languageTag.match(tag).hasMatch())
        return QString();
    QStringList parts = tag.split(QRegularExpression(QStringLiteral("[_-]")));
    parts[0] = parts[0].toLower();
    // The case of a later part follows from its length: two characters are upper case, four are
    // capitalized, others lower case. "zh_hans_cn" becomes "zh-Hans-CN". The language is left out
    // of the loop, or "en" would turn into "EN".
    for (qsizetype i = 1; i < parts.size(); ++i) {
        QString &part = parts[i];
        if (part.size() == 2)
            part = part.toUpper();
        else if (part.size() == 4)
            part = part.left(1).toUpper() + part.mid(1).toLower();
        else
            part = part.toLower();
    }
    return parts.join(QLatin1Char('-'));
}

ModelCatalog ModelCatalog::fromJson(const QByteArray &json, QString *error)
{
    ModelCatalog catalog;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    // Also true after a parse error, which leaves a null document; valid JSON of another kind,
    // such as an array, gets the fixed message.
    if (!document.isObject()) {
        if (error)
            *error = parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                  : QStringLiteral("not a JSON object");
        return catalog;
    }
    // Anchored at the very end: "$" would also let a final line break in.
    static const QRegularExpression hexDigest(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-fA-F]{64}")));
    // A missing "models", or one that is not an object, reads as an empty object: the catalog is
    // empty and no error is set.
    const QJsonObject models = document.object().value(QLatin1String("models")).toObject();
    for (auto it = models.begin(); it != models.end(); ++it) {
        const QJsonObject model = it.value().toObject();
        ModelCatalogEntry entry;
        entry.locale = canonicalLocaleIdentifier(it.key());
        entry.url = QUrl(model.value(QLatin1String("url")).toString(), QUrl::StrictMode);
        // A size that is missing, not a number or not whole becomes -1 and is refused by the check
        // below.
        entry.size = model.value(QLatin1String("size")).toInteger(-1);
        const QString digest = model.value(QLatin1String("sha256")).toString();
        // Only downloads over HTTP(S) whose size and digest are known are
        // ever fetched.
        const bool web = entry.url.isValid()
            && (entry.url.scheme() == QLatin1String("https") || entry.url.scheme() == QLatin1String("http"))
            && !entry.url.host().isEmpty();
        // One bad entry costs only itself; the loop goes on with the others.
        if (entry.locale.isEmpty() || !web || entry.size <= 0 || !hexDigest.match(digest).hasMatch()) {
            qCWarning(speechLog, "model catalog: skipping the malformed entry %s", qUtf8Printable(it.key()));
            continue;
        }
        entry.sha256 = digest.toLower().toLatin1();
        const qint64 unpackedSize = model.value(QLatin1String("unpackedSize")).toInteger(0);
        // A declared size of zero or less counts as absent. The fallback for an archive of
        // 50000000 bytes is 1000000000. The limit is compared by division first because the
        // multiplication itself could overflow, and in that case the largest value is used.
        entry.maximumUnpackedSize = unpackedSize > 0 ? unpackedSize
            : entry.size > std::numeric_limits<qint64>::max() / ModelCatalogEntry::defaultUnpackRatio
            ? std::numeric_limits<qint64>::max()
            : entry.size * ModelCatalogEntry::defaultUnpackRatio;
        catalog.m_entries.append(entry);
    }
    return catalog;
}

ModelCatalog ModelCatalog::load(const QString &path)
{
    const ConfigFileRead file = readConfigFile(path);
    if (file.status == ConfigFileRead::Status::Missing)
        return ModelCatalog();
    if (!file.ok()) {
        // Unlike a missing file, an unreadable one is logged, though the caller receives an empty
        // catalog either way.
        qCWarning(speechLog, "model catalog: cannot read %s: %s", qUtf8Printable(path), qUtf8Printable(file.error));
        return ModelCatalog();
    }
    QString error;
    ModelCatalog catalog = fromJson(file.data, &error);
    if (!error.isEmpty())
        qCWarning(speechLog, "model catalog: %s: %s", qUtf8Printable(path), qUtf8Printable(error));
    return catalog;
}

std::optional<ModelCatalogEntry> ModelCatalog::entry(const QString &locale) const
{
    // Keys such as "en-US" and "en_US" end up as the same locale, and both entries are kept; the
    // first one in the list wins here.
    for (const ModelCatalogEntry &entry : m_entries) {
        if (entry.locale == locale)
            return entry;
    }
    return std::nullopt;
}

ModelInventory::ModelInventory(QString modelsRoot, QMap<QString, QString> builtInModels, ModelCatalog catalog,
                               ModelCheck isModelDirectory)
    : m_modelsRoot(std::move(modelsRoot)),
      m_catalog(std::move(catalog)),
      m_isModelDirectory(std::move(isModelDirectory))
{
    // A key that is no language tag lands under the empty string, which modelDirectory() refuses,
    // so it never counts as installed. Of two keys with the same canonical form, the later one
    // replaces the earlier.
    for (auto it = builtInModels.begin(); it != builtInModels.end(); ++it)
        m_builtInModels.insert(canonicalLocaleIdentifier(it.key()), it.value());
}

QString ModelInventory::installDirectory(const QString &locale) const
{
    return QDir(m_modelsRoot).filePath(locale);
}

std::optional<QString> ModelInventory::modelDirectory(const QString &locale) const
{
    // Other spellings are refused rather than converted: "en_US" finds nothing even when "en-US"
    // is installed. This also keeps arbitrary text out of the path built next.
    if (locale.isEmpty() || canonicalLocaleIdentifier(locale) != locale)
        return std::nullopt;
    const QString ours = installDirectory(locale);
    // A directory of ours that fails the check does not hide a usable built-in model.
    if (m_isModelDirectory(ours))
        return ours;
    const auto builtIn = m_builtInModels.constFind(locale);
    if (builtIn != m_builtInModels.cend() && m_isModelDirectory(*builtIn))
        return *builtIn;
    return std::nullopt;
}

QStringList ModelInventory::knownLocales() const
{
    // Installed ones first, so a bare language prefers a model at hand.
    QStringList locales;
    const QStringList ours = QDir(m_modelsRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : ours) {
        // A directory named "en_US" is passed over, since modelDirectory() could not find it under
        // its canonical name.
        if (canonicalLocaleIdentifier(name) == name && isInstalled(name))
            locales.append(name);
    }
    for (auto it = m_builtInModels.begin(); it != m_builtInModels.end(); ++it) {
        if (!locales.contains(it.key()) && isInstalled(it.key()))
            locales.append(it.key());
    }
    for (const ModelCatalogEntry &entry : m_catalog.entries()) {
        if (!locales.contains(entry.locale))
            locales.append(entry.locale);
    }
    return locales;
}

std::optional<QString> ModelInventory::supportedLocale(const QString &identifier) const
{
    const QString wanted = canonicalLocaleIdentifier(identifier);
    if (wanted.isEmpty())
        return std::nullopt;
    const QStringList known = knownLocales();
    if (known.contains(wanted))
        return wanted;
    // Only a bare language is widened: "en" may become "en-US", but "en-AU" is never swapped for
    // another region. The hyphen in the prefix keeps "en" from matching a longer language code
    // that begins with the same letters.
    if (!wanted.contains(QLatin1Char('-'))) {
        const QString prefix = wanted + QLatin1Char('-');
        for (const QString &locale : known) {
            if (locale.startsWith(prefix))
                return locale;
        }
    }
    return std::nullopt;
}

} // namespace tolka
