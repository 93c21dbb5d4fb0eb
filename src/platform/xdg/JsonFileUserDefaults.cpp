#include "platform/xdg/JsonFileUserDefaults.h"

#include "core/Logging.h"
#include "platform/xdg/XdgPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QSaveFile>

namespace tolka {

namespace {

// QSaveFile gives its temporary file a name (the target plus a dot and six
// random characters) just before renaming it over the target, so a process
// killed between the two leaves that file behind. Only this program writes
// here, so such a file is always a stale copy.
void removeStaleTemporaryFiles(const QString &path)
{
    const QFileInfo target(path);
    const QRegularExpression pattern(QStringLiteral("^%1\\.[A-Za-z0-9]{6}$")
                                         .arg(QRegularExpression::escape(target.fileName())));
    const QDir dir = target.absoluteDir();
    for (const QString &name : dir.entryList({target.fileName() + QStringLiteral(".*")}, QDir::Files | QDir::Hidden)) {
        if (pattern.match(name).hasMatch())
            QFile::remove(dir.filePath(name));
    }
}

} // namespace

JsonFileUserDefaults::JsonFileUserDefaults(QString path) : m_path(std::move(path))
{
    removeStaleTemporaryFiles(m_path);
    QFile file(m_path);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        // Unreadable is not malformed: leave it alone and keep defaults.
        qCWarning(generalLog, "Cannot read settings file %s: %s", qUtf8Printable(m_path),
                  qUtf8Printable(file.errorString()));
        return;
    }
    const QByteArray contents = file.readAll();
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(contents, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        qCWarning(generalLog, "Settings file %s is not a JSON object; starting from defaults",
                  qUtf8Printable(m_path));
        m_malformedOnDisk = true;
        return;
    }
    m_values = document.object();
}

QString JsonFileUserDefaults::standardPath()
{
    return xdgConfigHome() + QStringLiteral("/tolka/settings.json");
}

std::optional<QJsonValue> JsonFileUserDefaults::object(const QString &key) const
{
    const auto it = m_values.constFind(key);
    if (it == m_values.constEnd())
        return std::nullopt;
    return it.value();
}

void JsonFileUserDefaults::set(const QString &key, const QJsonValue &value)
{
    m_values.insert(key, value);
    m_lastWriteSucceeded = write();
}

bool JsonFileUserDefaults::preserveMalformedFile()
{
    // Never overwrite an earlier copy: each malformed file the user had stays.
    QString target = m_path + QStringLiteral(".bad");
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = m_path + QStringLiteral(".bad.%1").arg(n);
    if (!QFile::copy(m_path, target)) {
        qCWarning(generalLog, "Cannot keep the malformed settings file as %s; leaving it in place",
                  qUtf8Printable(target));
        return false;
    }
    qCWarning(generalLog, "Kept the malformed settings file as %s", qUtf8Printable(target));
    return true;
}

bool JsonFileUserDefaults::write()
{
    if (m_malformedOnDisk) {
        if (!preserveMalformedFile())
            return false;
        m_malformedOnDisk = false;
    }
    const QFileInfo info(m_path);
    if (!QDir().mkpath(info.absolutePath())) {
        qCWarning(generalLog, "Cannot create the settings directory %s", qUtf8Printable(info.absolutePath()));
        return false;
    }
    // Unbuffered, so a short write shows in write()'s result: Qt's buffered
    // flush reports a partial write (a full disk) as success, and commit()
    // would then rename the truncated file over the good one.
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        qCWarning(generalLog, "Cannot write settings file %s: %s", qUtf8Printable(m_path),
                  qUtf8Printable(file.errorString()));
        return false;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray contents = QJsonDocument(m_values).toJson(QJsonDocument::Indented);
    if (file.write(contents) != contents.size() || file.error() != QFileDevice::NoError || !file.commit()) {
        qCWarning(generalLog, "Cannot write settings file %s: %s", qUtf8Printable(m_path),
                  qUtf8Printable(file.errorString()));
        return false;
    }
    return true;
}

} // namespace tolka
