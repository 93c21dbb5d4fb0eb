#include "ui/IconFont.h"

#include "ui/Symbols.h"

#include <QFile>
#include <QFontDatabase>
#include <QPainter>
#include <QPixmap>

namespace tolka {

namespace {

QString &loadedFamily()
{
    static QString family;
    return family;
}

} // namespace

std::optional<QString> loadIconFont(QString *error)
{
    if (!loadedFamily().isEmpty())
        return loadedFamily();
    const QString path = QString::fromLatin1(materialIconsFontPath);
    const int id = QFile::exists(path) ? QFontDatabase::addApplicationFont(path) : -1;
    const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
    if (families.isEmpty()) {
        if (error)
            *error = QStringLiteral("the Material icons font is missing at %1; install the Debian package "
                                    "fonts-material-design-icons-iconfont")
                         .arg(path);
        return std::nullopt;
    }
    loadedFamily() = families.first();
    return loadedFamily();
}

QString iconFontFamily()
{
    return loadedFamily();
}

QIcon symbolIcon(const QString &name, const QColor &color, int size)
{
    QIcon icon;
    for (const qreal ratio : {1.0, 2.0}) {
        QPixmap pixmap(QSize(size, size) * ratio);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::TextAntialiasing);
        QFont font(iconFontFamily());
        font.setPixelSize(size);
        painter.setFont(font);
        painter.setPen(color);
        painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, name);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace tolka
