#include "app/desktop/DesktopApp.h"

#include "dictation/TolkaCoordinator.h"
#include "app/composition/Composition.h"
#include "app/desktop/DesktopShell.h"
#include "core/Trace.h"
#include "cleanup/LanguageModel.h"
#include "cleanup/TextCleanupService.h"
#include "readiness/PermissionsManager.h"
#include "platform/x11/X11Window.h"
#include "platform/xdg/Autostart.h"
#include "platform/xdg/XdgPaths.h"
#include "ui/IconFont.h"
#include "ui/RecordingOverlayController.h"
#include "ui/ViewEngine.h"

#include <QApplication>
#include <QCoroFuture>
#include <QDir>
#include <QLockFile>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTimer>

#include <cstdio>

namespace tolka::cli {

namespace {

// The General tab's warning reads the cleanup service's last known answer;
// showing the settings window asks the model again.
CleanupAvailability cleanupAvailability()
{
    CleanupAvailability availability;
    availability.availabilityMessage = [] { return sharedCleanupService()->availabilityMessage(); };
    availability.probeNow = []() -> QCoro::Task<> { co_await sharedLanguageModel()->refreshAvailability(); };
    return availability;
}

} // namespace

int runDesktopApp(int &argc, char **argv)
{
    // The windows are a few small cards that redraw rarely. Qt Quick's
    // software renderer draws them without a GL context, which on Mesa's
    // software GL alone costs about 100 MB resident and a pool of threads.
    // QT_QUICK_BACKEND still picks another renderer.
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tolka"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tolka"));
    QGuiApplication::setDesktopFileName(QStringLiteral("app.tolka.Tolka"));
    // The app lives in the tray: closing a window never ends it.
    QApplication::setQuitOnLastWindowClosed(false);

    // Two instances would each paste every dictation.
    QDir().mkpath(xdgRuntimeDir());
    QLockFile lock(xdgRuntimeDir() + QStringLiteral("/tolka.lock"));
    lock.setStaleLockTime(0);
    if (!lock.tryLock(0)) {
        std::fputs("tolka: Tolka is already running\n", stderr);
        return 1;
    }

    QString fontError;
    if (!loadIconFont(&fontError)) {
        std::fprintf(stderr, "tolka: %s\n", qUtf8Printable(fontError));
        return 1;
    }

    // The windows, the overlay among them, live as long as the process; so does
    // the engine they were built with.
    QQmlEngine *engine = makeViewEngine().release();
    const ApplyWindowHints applyHints = &x11::applyWindowManagerHints;
    installSharedInstances([engine, applyHints](TolkaCoordinator &coordinator) {
        return std::make_unique<RecordingOverlayController>(DictationStatus::of(coordinator), *engine, applyHints);
    });
    TolkaCoordinator &coordinator = TolkaCoordinator::shared();

    DesktopShell::Services services;
    services.cleanupAvailability = cleanupAvailability();
    services.loginItems = std::make_unique<XdgAutostartEntry>(QCoreApplication::applicationFilePath());
    services.applyWindowHints = applyHints;
    services.recentDictations = sharedRecentDictations();
    DesktopShell shell(coordinator, *engine, std::move(services));
    shell.start();

    QObject::connect(&app, &QGuiApplication::applicationStateChanged, &coordinator, [&coordinator](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            coordinator.permissions().refresh();
    });
    // Once the event loop runs, start-up is over.
    QTimer::singleShot(0, &coordinator, [&coordinator] {
        coordinator.startHotkeyMonitoring();
        trace("app-ready");
    });

    return app.exec();
}

} // namespace tolka::cli
