// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/xdg/JsonSettingsFile.h"

#include "core/ConfigFile.h"
#include "platform/xdg/XdgLog.h"
#include "platform/xdg/XdgPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolka {

namespace {

// QSaveFile gives its temporary file a name (the target plus a dot and six
// random characters) just before renaming it over the target, so a process
// killed between the two leaves that file behind. Only this program writes
// here, so such a file is always a stale copy.
void removeStaleTemporaryFiles(const QString &path)
{
    const QFileInfo target(path);
    const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("%1\\.[A-Za-z0-9]{6}").arg(QRegularExpression::escape(target.fileName()))));
    const QDir dir = target.absoluteDir();
    for (const QString &name : dir.entryList({target.fileName() + QStringLiteral(".*")}, QDir::Files | QDir::Hidden)) {
        if (pattern.match(name).hasMatch())
            QFile::remove(dir.filePath(name));
    }
}

} // namespace

JsonSettingsFile::JsonSettingsFile(QString path) : m_path(std::move(path))
{
    removeStaleTemporaryFiles(m_path);
    load();
}

bool JsonSettingsFile::load()
{
    const ConfigFileRead contents = readConfigFile(m_path, defaultConfigFileLimit, ConfigFileContent::Utf8Text);
    if (contents.status == ConfigFileRead::Status::Missing)
        return false;
    if (!contents.ok()) {
        // Unreadable is not malformed: keep defaults, and move it aside only
        // when a write needs its place. Bytes that are not UTF-8 were read,
        // so they can be copied like any other malformed file.
        m_loadProblem = contents.error;
        m_onDisk = contents.status == ConfigFileRead::Status::NotText ? OnDisk::Malformed : OnDisk::Unreadable;
        qCWarning(xdgLog, "Cannot read settings file %s: %s; its values are not used", qUtf8Printable(m_path),
                  qUtf8Printable(contents.error));
        return false;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(contents.data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        m_loadProblem = QStringLiteral("not a JSON object");
        m_onDisk = OnDisk::Malformed;
        qCWarning(xdgLog, "Settings file %s is not a JSON object; its values are not used", qUtf8Printable(m_path));
        return false;
    }
    m_values = document.object();
    m_onDisk = OnDisk::Usable;
    m_unreadableKeys.clear();
    m_loadProblem.reset();
    return true;
}

void JsonSettingsFile::reload()
{
    // load() leaves the values alone unless the file gave an object.
    if (!load())
        qCWarning(xdgLog, "Settings file %s changed but could not be read; keeping the current settings",
                  qUtf8Printable(m_path));
}

QString JsonSettingsFile::standardPath()
{
    return xdgConfigHome() + QStringLiteral("/tolka/settings.json");
}

std::optional<QJsonValue> JsonSettingsFile::object(const QString &key) const
{
    const auto it = m_values.constFind(key);
    if (it == m_values.constEnd())
        return std::nullopt;
    return it.value();
}

void JsonSettingsFile::noteUnreadable(const QString &key)
{
    m_unreadableKeys.insert(key);
}

WriteFailure JsonSettingsFile::set(const QString &key, const QJsonValue &value)
{
    if (m_onDisk != OnDisk::Usable || m_unreadableKeys.contains(key)) {
        if (WriteFailure failure = keepAside(m_onDisk == OnDisk::Unreadable))
            return failure;
        // The copy holds every value this write or a later one replaces.
        m_onDisk = OnDisk::Usable;
        m_unreadableKeys.clear();
    }
    const std::optional<QJsonValue> previous = object(key);
    m_values.insert(key, value);
    WriteFailure failure = write();
    if (failure) {
        if (previous)
            m_values.insert(key, *previous);
        else
            m_values.remove(key);
    }
    return failure;
}

WriteFailure JsonSettingsFile::keepAside(bool move)
{
    // Never overwrite an earlier copy: each file the user had stays.
    QString target = m_path + QStringLiteral(".bad");
    for (int n = 2; QFileInfo(target).exists() || QFileInfo(target).isSymLink(); ++n)
        target = m_path + QStringLiteral(".bad.%1").arg(n);
    std::optional<QString> problem;
    if (move) {
        problem = moveAside(m_path, target, false);
    } else {
        const ConfigFileRead contents = readConfigFile(m_path);
        if (contents.status == ConfigFileRead::Status::Missing)
            return std::nullopt; // gone meanwhile: nothing left to keep
        // The copy holds what the file did, the dictionary words among them,
        // so it is the user's alone like the file.
        problem = contents.ok() ? writePrivateCopy(target, contents.data, false) : contents.error;
    }
    if (problem) {
        qCWarning(xdgLog, "Cannot keep the settings file as %s: %s; leaving it in place", qUtf8Printable(target),
                  qUtf8Printable(*problem));
        return QStringLiteral("cannot keep the old %1 as %2: %3").arg(m_path, target, *problem);
    }
    qCWarning(xdgLog, "Kept the settings file as %s", qUtf8Printable(target));
    return std::nullopt;
}

WriteFailure JsonSettingsFile::write()
{
    const QFileInfo info(m_path);
    if (!QDir().mkpath(info.absolutePath())) {
        qCWarning(xdgLog, "Cannot create the settings directory %s", qUtf8Printable(info.absolutePath()));
        return QStringLiteral("cannot create the folder %1").arg(info.absolutePath());
    }
    // Unbuffered, so a short write shows in write()'s result: Qt's buffered
    // flush reports a partial write (a full disk) as success, and commit()
    // would then rename the truncated file over the good one.
    QSaveFile file(m_path);
    auto failed = [&] {
        qCWarning(xdgLog, "Cannot write settings file %s: %s", qUtf8Printable(m_path),
                  qUtf8Printable(file.errorString()));
        return QStringLiteral("%1: %2").arg(m_path, file.errorString());
    };
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return failed();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray contents = QJsonDocument(m_values).toJson(QJsonDocument::Indented);
    if (file.write(contents) != contents.size() || file.error() != QFileDevice::NoError) {
        const QString failure = failed();
        file.cancelWriting();
        return failure;
    }
    if (!file.commit())
        return failed();
    return std::nullopt;
}

} // namespace tolka
