// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "dictation/RecentDictations.h"

#include "dictation/DictationLog.h"
#include "core/ConfigFile.h"
#include "core/ThreadAffinity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QMutex>
#include <QSaveFile>
#include <QStandardPaths>

#include <optional>

#include <sys/stat.h>

namespace tolka {

struct RecentDictations::Pending {
    FileWriter write;
    QString path;
    QMutex mutex;
    // The newest list no write has taken yet. Set, a write is queued that
    // will take it.
    std::optional<QByteArray> json;
    // Whether the file should be there: a write that was running when
    // keeping stopped removes what it wrote.
    bool kept = false;
};

namespace {

// Called with the mutex held, so the writing thread and the GUI thread
// never remove it both.
void removeHistoryFile(const QString &path)
{
    if (QFile::exists(path) && !QFile::remove(path))
        qCWarning(dictationLog, "cannot remove the dictation history file");
}

} // namespace

void RecentDictations::writeNewest(Pending &pending)
{
    QByteArray json;
    {
        QMutexLocker lock(&pending.mutex);
        if (!pending.json)
            return;
        json = std::move(*pending.json);
        pending.json.reset();
    }
    pending.write(pending.path, json);
    QMutexLocker lock(&pending.mutex);
    if (!pending.kept)
        removeHistoryFile(pending.path);
}

RecentDictations::RecentDictations(QString path, bool kept, QObject *parent)
    : RecentDictations(std::move(path), kept, &RecentDictations::writeFile, parent)
{ }

RecentDictations::RecentDictations(QString path, bool kept, FileWriter writer, QObject *parent)
    : QObject(parent), m_path(std::move(path)), m_kept(kept), m_pending(std::make_shared<Pending>())
{
    m_pending->write = std::move(writer);
    m_pending->path = m_path;
    m_pending->kept = m_kept;
    // One writer, so an older list never lands after a newer one.
    m_writer.setMaxThreadCount(1);
    m_writer.setObjectName(QStringLiteral("history writer"));
    if (m_kept)
        load();
}

RecentDictations::~RecentDictations()
{
    // The last dictation before quitting is kept too.
    waitForSaved();
}

void RecentDictations::waitForSaved()
{
    m_writer.waitForDone();
}

QString RecentDictations::standardPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/tolka/history.json");
}

void RecentDictations::add(const QString &text, bool landed, const QDateTime &time)
{
    assertOnOwnThread(this);
    if (text.isEmpty())
        return;
    m_entries.prepend({text, time, landed});
    while (m_entries.size() > capacity)
        m_entries.removeLast();
    save();
    Q_EMIT changed();
}

void RecentDictations::clear()
{
    assertOnOwnThread(this);
    m_entries.clear();
    save();
    Q_EMIT changed();
}

void RecentDictations::setKept(bool kept)
{
    assertOnOwnThread(this);
    if (kept == m_kept)
        return;
    m_kept = kept;
    {
        QMutexLocker lock(&m_pending->mutex);
        m_pending->kept = m_kept;
        if (!m_kept) {
            // A list still waiting is never written; one being written is
            // removed by its writer when it is done.
            m_pending->json.reset();
            removeHistoryFile(m_path);
            // Whatever stood in the file's place is gone now.
            m_unsaveable = false;
        }
    }
    if (m_kept)
        save();
}

QByteArray RecentDictations::toJson(const QList<RecentDictation> &entries)
{
    QJsonArray items;
    for (const RecentDictation &entry : entries) {
        items.append(QJsonObject{{QStringLiteral("text"), entry.text},
                                 {QStringLiteral("time"), entry.time.toString(Qt::ISODateWithMs)},
                                 {QStringLiteral("landed"), entry.landed}});
    }
    return QJsonDocument(items).toJson(QJsonDocument::Compact);
}

QList<RecentDictation> RecentDictations::fromJson(const QByteArray &json)
{
    QList<RecentDictation> entries;
    const QJsonArray items = QJsonDocument::fromJson(json).array();
    for (const QJsonValue &item : items) {
        const QJsonObject object = item.toObject();
        const QString text = object.value(QLatin1String("text")).toString();
        const QDateTime time = QDateTime::fromString(object.value(QLatin1String("time")).toString(), Qt::ISODateWithMs);
        if (text.isEmpty() || !time.isValid())
            continue;
        entries.append({text, time, object.value(QLatin1String("landed")).toBool()});
        if (entries.size() == capacity)
            break;
    }
    return entries;
}

void RecentDictations::load()
{
    const ConfigFileRead file = readConfigFile(m_path, defaultConfigFileLimit, ConfigFileContent::Utf8Text);
    if (file.status == ConfigFileRead::Status::Missing)
        return;
    QString problem = file.error;
    if (file.ok()) {
        // An empty file holds no dictation to lose.
        if (file.data.isEmpty())
            return;
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(file.data, &error);
        if (error.error == QJsonParseError::NoError && document.isArray()) {
            m_entries = fromJson(file.data);
            return;
        }
        problem = QStringLiteral("not a JSON array");
    }
    // The next dictation replaces the file, so what it held (a list cut
    // short by a full disk, an edit saved half-way) is kept first. A file
    // that was read is copied; one the reader refused (a FIFO, a device, too
    // large, not UTF-8) is moved, since reading it is what cannot be done.
    const QString aside = m_path + QStringLiteral(".bad");
    const std::optional<QString> notKept =
        file.ok() ? writePrivateCopy(aside, file.data, true) : moveAside(m_path, aside, true);
    if (notKept) {
        // Losing it silently is worse than keeping no history this time.
        m_unsaveable = true;
        qCWarning(dictationLog,
                  "the dictation history %s is unusable (%s) and cannot be kept as %s: %s; "
                  "no dictation is kept until it is moved away",
                  qUtf8Printable(m_path), qUtf8Printable(problem), qUtf8Printable(aside), qUtf8Printable(*notKept));
        return;
    }
    qCWarning(dictationLog, "the dictation history %s is unusable (%s); kept it as %s and started a new one",
              qUtf8Printable(m_path), qUtf8Printable(problem), qUtf8Printable(aside));
}

void RecentDictations::save()
{
    if (!m_kept || m_unsaveable)
        return;
    {
        QMutexLocker lock(&m_pending->mutex);
        const bool queued = m_pending->json.has_value();
        m_pending->json = toJson(m_entries);
        if (queued)
            return;
    }
    m_writer.start([pending = m_pending] { writeNewest(*pending); });
}

bool RecentDictations::writeFile(const QString &path, const QByteArray &json)
{
    const QFileInfo info(path);
    // Only the user may list what is kept there.
    if (!QDir().mkpath(info.absolutePath())
        || !QFile::setPermissions(info.absolutePath(),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        qCWarning(dictationLog, "cannot create the directory for the dictation history");
        return false;
    }
    QSaveFile file(path);
    // The temporary file becomes the history; it is the user's alone before
    // any text is in it.
    if (!file.open(QIODevice::WriteOnly) || ::fchmod(file.handle(), S_IRUSR | S_IWUSR) != 0 || file.write(json) < 0
        || !file.commit()) {
        qCWarning(dictationLog, "cannot write the dictation history: %s", qUtf8Printable(file.errorString()));
        return false;
    }
    return true;
}

} // namespace tolka
