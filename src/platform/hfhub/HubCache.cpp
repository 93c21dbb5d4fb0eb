// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/hfhub/HubCache.h"

#include "platform/hfhub/HubLog.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace tolka::hfhub {

namespace {

// Maps repository ids to folders of the shared model cache and answers from the file system what
// is installed, how much room it takes and how to remove it. fromEnvironment() picks the cache
// path and the endpoint from the environment. Each lookup by id goes through repoDir() and so
// folderName(), which throws for an invalid id before a path is built. snapshot() builds on
// mainCommit(), while repos() turns folder names back into ids. HubCache holds just the cache
// path, so a call reads the disk as it is at that moment.
const QString folderPrefix = QStringLiteral("models--");
const QString separator = QStringLiteral("--");

// Spaces around the word and its case don't matter, so " TRUE " counts. An unset variable arrives
// as an empty string and is false, as is "0" or a word not listed.
bool isTrue(const QString &value)
{
    const QString folded = value.trimmed().toLower();
    return folded == QLatin1String("1") || folded == QLatin1String("true") || folded == QLatin1String("yes")
        || folded == QLatin1String("on");
}

bool isCommit(const QString &text)
{
    static const QRegularExpression commit(QStringLiteral("^[0-9a-f]{40}$"));
    return commit.match(text).hasMatch();
}

} // namespace

HubConfig HubConfig::fromEnvironment(const QProcessEnvironment &environment)
{
    HubConfig config;
    const auto value = [&](const char *name) { return environment.value(QString::fromLatin1(name)); };
    // The first variable that is not empty wins, from the most specific to the most general.
    // HF_HUB_CACHE is the cache folder itself, while the others name a parent to which the usual
    // subfolders are added: HF_HOME=/data gives /data/hub.
    if (const QString hubCache = value("HF_HUB_CACHE"); !hubCache.isEmpty())
        config.cacheDir = hubCache;
    else if (const QString home = value("HF_HOME"); !home.isEmpty())
        config.cacheDir = QDir(home).filePath(QStringLiteral("hub"));
    else if (const QString xdg = value("XDG_CACHE_HOME"); !xdg.isEmpty())
        config.cacheDir = QDir(xdg).filePath(QStringLiteral("huggingface/hub"));
    else
        config.cacheDir = QDir(value("HOME").isEmpty() ? QDir::homePath() : value("HOME"))
                              .filePath(QStringLiteral(".cache/huggingface/hub"));
    if (const QString endpoint = value("HF_ENDPOINT"); !endpoint.isEmpty()) {
        QString trimmed = endpoint.trimmed();
        while (trimmed.endsWith(QLatin1Char('/')))
            trimmed.chop(1);
        config.endpoint = QUrl(trimmed);
    }
    config.offline = isTrue(value("HF_HUB_OFFLINE"));
    return config;
}

bool isValidRepo(const QString &repo)
{
    static const QRegularExpression part(QStringLiteral("^[A-Za-z0-9_.-]+$"));
    const QStringList parts = repo.split(QLatin1Char('/'));
    if (parts.size() > 2)
        return false;
    for (const QString &name : parts) {
        // A '-' at either end of a part would blur the "--" separator: "a-/b" would become
        // "models--a---b", which repos() would read back as "a/-b".
        if (!part.match(name).hasMatch() || name == QLatin1String(".") || name == QLatin1String("..")
            || name.contains(separator) || name.startsWith(QLatin1Char('-')) || name.endsWith(QLatin1Char('-')))
            return false;
    }
    return true;
}

bool isValidRepoFile(const QString &file)
{
    if (file.isEmpty() || file.startsWith(QLatin1Char('/')) || file.contains(QLatin1Char('\\'))
        || file.contains(QChar(0)))
        return false;
    // Split keeps empty parts, so "a//b" and a trailing slash are refused here along with "." and
    // "..".
    for (const QString &part : file.split(QLatin1Char('/'))) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    return true;
}

QString HubCache::folderName(const QString &repo)
{
    if (!isValidRepo(repo))
        throw HubError(HubError::Reason::InvalidName,
                       QStringLiteral("\"%1\" is not a model name on the hub (expected organization/name).").arg(repo));
    return folderPrefix + QString(repo).replace(QLatin1Char('/'), separator);
}

QString HubCache::repoDir(const QString &repo) const
{
    return QDir(m_dir).filePath(folderName(repo));
}

std::optional<QString> HubCache::mainCommit(const QString &repo) const
{
    QFile ref(QDir(repoDir(repo)).filePath(QStringLiteral("refs/main")));
    if (!ref.open(QIODevice::ReadOnly))
        return std::nullopt;
    // 128 bytes are ample for the 40 digits and a line end, which trimmed() drops. Text that is
    // not a commit counts as not installed, so it never becomes part of the snapshot path.
    const QString commit = QString::fromLatin1(ref.read(128)).trimmed();
    if (!isCommit(commit))
        return std::nullopt;
    return commit;
}

std::optional<QString> HubCache::snapshot(const QString &repo, const QStringList &files) const
{
    const std::optional<QString> commit = mainCommit(repo);
    if (!commit)
        return std::nullopt;
    const QString snapshotDir = QDir(repoDir(repo)).filePath(QStringLiteral("snapshots/") + *commit);
    for (const QString &file : files) {
        if (!isValidRepoFile(file))
            return std::nullopt;
        // exists() follows the link: a dangling link (its blob removed) is
        // not an installed file.
        const QFileInfo info(QDir(snapshotDir).filePath(file));
        if (!info.exists() || !info.isFile())
            return std::nullopt;
    }
    return snapshotDir;
}

qint64 HubCache::sizeOnDisk(const QString &repo) const
{
    qint64 total = 0;
    // Hidden and system entries are included so that dangling or dotted leftovers don't go unseen;
    // a partial .incomplete blob counts too.
    QDirIterator it(repoDir(repo), QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

bool HubCache::remove(const QString &repo) const
{
    const QString target = repoDir(repo);
    const QFileInfo info(target);
    // exists() follows links and is false for a dangling one, so isSymLink() is asked as well;
    // otherwise such a link could not be removed.
    if (!info.exists() && !info.isSymLink())
        return false;
    // The folder name is checked above, but the cache's own path may hold
    // links: the folder's parent must still be the cache itself.
    if (QFileInfo(info.absolutePath()).canonicalFilePath() != QFileInfo(m_dir).canonicalFilePath())
        throw HubError(HubError::Reason::InvalidName,
                       QStringLiteral("Refusing to remove %1: it is outside the model cache.").arg(target));
    qCDebug(hubLog, "removing a cached repo");
    // A repo folder that is itself a link loses just the link, and the folder it leads to stays.
    if (info.isSymLink())
        return QFile::remove(target);
    // removeRecursively() deletes links, never what they point to.
    if (!QDir(target).removeRecursively())
        throw HubError(HubError::Reason::Local,
                       QStringLiteral("Couldn't remove every file of %1 from %2.").arg(repo, m_dir));
    return true;
}

QStringList HubCache::repos() const
{
    QStringList found;
    const QFileInfoList entries =
        QDir(m_dir).entryInfoList({folderPrefix + QLatin1Char('*')}, QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        // Undoes folderName(): "models--org--name" becomes "org/name". Folders whose name gives no
        // valid id, such as "models--a--b--c" with its three parts, are left out, so the result
        // can be passed back to the other methods.
        const QString repo = entry.fileName().mid(folderPrefix.size()).replace(separator, QStringLiteral("/"));
        if (isValidRepo(repo))
            found.append(repo);
    }
    found.sort();
    return found;
}

} // namespace tolka::hfhub
