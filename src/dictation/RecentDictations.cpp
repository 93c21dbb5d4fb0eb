#include "dictation/RecentDictations.h"

#include "dictation/DictationLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

#include <sys/stat.h>

namespace tolka {

RecentDictations::RecentDictations(QString path, bool kept, QObject *parent)
    : QObject(parent), m_path(std::move(path)), m_kept(kept)
{
    if (m_kept)
        load();
}

QString RecentDictations::standardPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/tolka/history.json");
}

void RecentDictations::add(const QString &text, bool landed, const QDateTime &time)
{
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
    m_entries.clear();
    save();
    Q_EMIT changed();
}

void RecentDictations::setKept(bool kept)
{
    if (kept == m_kept)
        return;
    m_kept = kept;
    if (m_kept)
        save();
    else if (QFile::exists(m_path) && !QFile::remove(m_path))
        qCWarning(dictationLog, "cannot remove the dictation history file");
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
        const QDateTime time =
            QDateTime::fromString(object.value(QLatin1String("time")).toString(), Qt::ISODateWithMs);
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
    QFile file(m_path);
    if (file.open(QIODevice::ReadOnly))
        m_entries = fromJson(file.readAll());
}

void RecentDictations::save()
{
    if (!m_kept)
        return;
    const QFileInfo info(m_path);
    // Only the user may list what is kept there.
    if (!QDir().mkpath(info.absolutePath())
        || !QFile::setPermissions(info.absolutePath(),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        qCWarning(dictationLog, "cannot create the directory for the dictation history");
        return;
    }
    QSaveFile file(m_path);
    // The temporary file becomes the history; it is the user's alone before
    // any text is in it.
    if (!file.open(QIODevice::WriteOnly) || ::fchmod(file.handle(), S_IRUSR | S_IWUSR) != 0
        || file.write(toJson(m_entries)) < 0 || !file.commit())
        qCWarning(dictationLog, "cannot write the dictation history: %s", qUtf8Printable(file.errorString()));
}

} // namespace tolka
