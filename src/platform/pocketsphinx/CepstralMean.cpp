// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "platform/pocketsphinx/CepstralMean.h"

#include "core/ConfigFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cmath>

namespace tolka {

namespace {

// Far more than any model's coefficients, so a huge file is not read whole.
constexpr qint64 maximumFileSize = 4096;

} // namespace

QString cepstralMeanFile(const QString &directory, const QString &acousticModel)
{
    const QString model = QDir::cleanPath(QFileInfo(acousticModel).absoluteFilePath());
    // The model's own name keeps the file recognisable; the hash of its
    // path tells two models of the same name apart.
    const QByteArray hash =
        QCryptographicHash::hash(QFile::encodeName(model), QCryptographicHash::Sha1).toHex().left(12);
    QString name = QFileInfo(model).fileName();
    for (QChar &c : name) {
        if (!c.isLetterOrNumber() && c != QLatin1Char('-') && c != QLatin1Char('_'))
            c = QLatin1Char('_');
    }
    return QDir(directory).filePath(QStringLiteral("cepstral-mean-%1-%2").arg(name, QString::fromLatin1(hash)));
}

std::optional<std::vector<float>> readCepstralMean(const QString &path, int length, QString *problem)
{
    if (length <= 0)
        return std::nullopt;
    const ConfigFileRead file = readConfigFile(path, maximumFileSize);
    if (!file.ok()) {
        // Missing is the usual first start; anything else is worth a reason.
        if (problem && file.status != ConfigFileRead::Status::Missing)
            *problem = file.error;
        return std::nullopt;
    }
    const QList<QByteArray> fields = file.data.simplified().split(' ');
    auto malformed = [&] {
        if (problem)
            *problem = QStringLiteral("not %1 numbers").arg(length);
        return std::nullopt;
    };
    if (fields.size() != length)
        return malformed();
    std::vector<float> mean;
    mean.reserve(size_t(length));
    for (const QByteArray &field : fields) {
        bool ok = false;
        const double value = field.toDouble(&ok);
        if (!ok || !std::isfinite(value) || !std::isfinite(float(value)))
            return malformed();
        mean.push_back(float(value));
    }
    return mean;
}

bool writeCepstralMean(const QString &path, const std::vector<float> &mean, QString *error)
{
    auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    const QString directory = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(directory))
        return fail(QStringLiteral("cannot create ") + directory);
    QFile::setPermissions(directory, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The rename would throw away a FIFO or a link to a device that
    // someone put there on purpose; a mean is not worth that.
    if (const std::optional<QString> refused = notReplaceable(path))
        return fail(*refused);
    QByteArray text;
    for (const float value : mean) {
        if (!text.isEmpty())
            text += ' ';
        text += QByteArray::number(double(value), 'g', 9);
    }
    text += '\n';
    QSaveFile file(path);
    // The temporary file is made private before anything is written to it,
    // and the rename keeps its mode.
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(text) != text.size() || !file.commit())
        return fail(file.errorString());
    return true;
}

} // namespace tolka
