#include "ui/SettingsWindow.h"

#include "ui/ViewEngine.h"

#include <QQuickView>

namespace tolka {

SettingsWindow::SettingsWindow(TolkaSettings &settings, PermissionsManager &permissions, QQmlEngine &engine,
                               CleanupAvailability availability, LoginItemService &loginItems,
                               const ApplyWindowHints &applyHints, QObject *parent)
    : QObject(parent), m_viewModel(settings, permissions, std::move(availability), loginItems)
{
    m_window = makeView(engine, QStringLiteral("SettingsView"),
                        {{QStringLiteral("viewModel"), QVariant::fromValue(&m_viewModel)}});
    const SettingsLayout layout;
    const QSize size(int(layout.width), int(layout.height));
    m_window->setResizeMode(QQuickView::SizeRootObjectToView);
    m_window->resize(size);
    m_window->setMinimumSize(size);
    m_window->setMaximumSize(size);
    m_window->setTitle(QStringLiteral("Tolka Settings"));
    m_window->setFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    if (applyHints)
        applyHints(*m_window, WindowManagerHints{});
    connect(m_window.get(), &QWindow::visibleChanged, this,
            [this](bool visible) { m_viewModel.setWindowShown(visible); });
}

SettingsWindow::~SettingsWindow() = default;

void SettingsWindow::present()
{
    m_window->show();
    m_window->raise();
    m_window->requestActivate();
}

} // namespace tolka
