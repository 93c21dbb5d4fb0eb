#pragma once

// The QML engine all of the app's windows share, with the views' module
// (Tolka.Ui) registered, and a helper that builds a window from one of its
// views.

#include <QString>
#include <QVariantMap>

#include <memory>

class QQmlEngine;
class QQuickView;
class QWindow;

namespace tolka {

std::unique_ptr<QQmlEngine> makeViewEngine();

// A window showing the named view of the module (e.g. "MenuBarView"), its
// required properties set from initialProperties. Fails loudly: a view that
// does not load is a build fault.
std::unique_ptr<QQuickView> makeView(QQmlEngine &engine, const QString &view, const QVariantMap &initialProperties);

} // namespace tolka
