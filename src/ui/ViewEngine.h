// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The QML engine all of the app's windows share, with the views' module
// (Tolka.Ui) registered, and a helper that builds a window from one of its
// views.

#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

class QQmlEngine;
class QQuickView;
class QWindow;

namespace tolka {

std::unique_ptr<QQmlEngine> makeViewEngine();

// The engine for a window about to be built. Asked only when the window is
// made, so an engine that is itself made on first use waits for the first
// window.
using ViewEngineSource = std::function<QQmlEngine &()>;

// The app's one engine, made at the first get() and kept as long as this
// object, which outlives the windows built with it. An app that sits in the
// tray pays for QML only once it shows something. GUI thread only.
class LazyViewEngine {
public:
    LazyViewEngine();
    ~LazyViewEngine();
    QQmlEngine &get();

private:
    std::unique_ptr<QQmlEngine> m_engine;
};

// A window showing the named view of the module (e.g. "TrayPopupView"), its
// required properties set from initialProperties. Fails loudly: a view that
// does not load is a build fault.
std::unique_ptr<QQuickView> makeView(QQmlEngine &engine, const QString &view, const QVariantMap &initialProperties);

} // namespace tolka
