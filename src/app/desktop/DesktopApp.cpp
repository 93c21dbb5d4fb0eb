// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/desktop/DesktopApp.h"

#include "dictation/RecentDictations.h"
#include "dictation/TolkaCoordinator.h"
#include "app/composition/Composition.h"
#include "app/desktop/TrayApp.h"
#include "app/desktop/SingleInstanceLock.h"
#include "core/Logging.h"
#include "core/PrintableText.h"
#include "app/composition/AppLog.h"
#include "core/Trace.h"
#include "cleanup/LanguageModel.h"
#include "cleanup/TextCleanupService.h"
#include "readiness/ReadinessManager.h"
#include "platform/x11/X11KeyNames.h"
#include "platform/x11/X11Display.h"
#include "platform/dbus/DBusControl.h"
#include "platform/dbus/DBusControlClient.h"
#include "platform/x11/X11Window.h"
#include "platform/xdg/Autostart.h"
#include "platform/xdg/FileChangeWatch.h"
#include "platform/xdg/JsonSettingsFile.h"
#include "platform/xdg/XdgPaths.h"
#include "settings/TolkaSettings.h"
#include "ui/IconFont.h"
#include "ui/RecordingOverlayController.h"
#include "ui/ViewEngine.h"

#include <QApplication>
#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tolka::app {

namespace {

// The General tab's warning reads the cleanup service's last known answer;
// showing the settings window asks the model again.
CleanupAvailability cleanupAvailability(DesktopComposition &composition)
{
    CleanupAvailability availability;
    availability.availabilityMessage = [&composition] { return composition.cleanupService().availabilityMessage(); };
    availability.probeNow = [&composition]() -> QCoro::Task<> {
        co_await composition.languageModel().refreshAvailability();
    };
    return availability;
}

// Qt's xcb plugin aborts the process when it finds no X server; say so
// plainly instead. Only when xcb is what Qt will load: another platform
// plugin reports its own failures.
// Whether a compositor listens where WAYLAND_DISPLAY says, found as
// libwayland finds it: a name in XDG_RUNTIME_DIR, or an absolute path.
bool waylandCompositorAnswers()
{
    const QByteArray name = qgetenv("WAYLAND_DISPLAY");
    const QByteArray path = name.startsWith('/') ? name : qgetenv("XDG_RUNTIME_DIR") + '/' + name;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (name.isEmpty() || size_t(path.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

bool displayOpens()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    // Qt's wayland plugin, failing, aborts the process the same way.
    const bool wayland =
        platform.isEmpty() ? !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") : platform.startsWith("wayland");
    if (wayland && !platform.contains("xcb")) {
        if (waylandCompositorAnswers())
            return true;
        std::fprintf(stderr,
                     "tolka: cannot open the display: no Wayland compositor answers at \"%s\"; start Tolka inside "
                     "your desktop session\n",
                     qUtf8Printable(printableText(qEnvironmentVariable("WAYLAND_DISPLAY"))));
        return false;
    }
    const bool xcb = platform.isEmpty() ? qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") : platform.contains("xcb");
    if (!xcb || openX11Display())
        return true;
    const QByteArray display = qgetenv("DISPLAY");
    const QString why = display.isEmpty()
        ? QStringLiteral("DISPLAY is not set")
        : QStringLiteral("no X server answers at \"%1\"").arg(printableText(QString::fromLocal8Bit(display)));
    std::fprintf(stderr, "tolka: cannot open the display: %s; start Tolka inside your desktop session\n",
                 qUtf8Printable(why));
    return false;
}

// --- Wayland sessions. The windows stay on XWayland where it runs: there
// the overlay can be placed where the pointer is and kept from the focus
// (override-redirect), which a Wayland client's toplevel cannot. Where Qt
// runs on Wayland itself, no overlay is shown; the tray icon shows the
// state.
void preferXWayland()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
}

class NoOverlay final : public OverlayPresenter {
public:
    void show() override { }
    void hide() override { }
};

} // namespace

int runDesktopApp(int &argc, char **argv)
{
    // The windows are a few small cards that redraw rarely. Qt Quick's
    // software renderer draws them without a GL context, which on Mesa's
    // software GL alone costs about 100 MB resident and a pool of threads.
    // QT_QUICK_BACKEND still picks another renderer.
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    preferXWayland();
    if (!displayOpens())
        return 1;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tolka"));
    // No application display name: Qt would append it to every window title
    // that does not already end in it ("Tolka Settings — Tolka"). The
    // windows' own titles name Tolka.
    QGuiApplication::setDesktopFileName(QStringLiteral("app.tolka.Tolka"));
    // The app lives in the tray: closing a window never ends it.
    QApplication::setQuitOnLastWindowClosed(false);

    QString runtimeError;
    const QString runtimeDir = xdgRuntimeDir(&runtimeError);
    if (runtimeDir.isEmpty()) {
        std::fprintf(stderr, "tolka: no private runtime directory: %s\n", qUtf8Printable(runtimeError));
        return 1;
    }
    QDir().mkpath(runtimeDir);
    const SingleInstanceLock lock(runtimeDir + QStringLiteral("/tolka.lock"));
    if (lock.outcome() == SingleInstanceLock::Outcome::HeldByAnother) {
        // Starting the app again is how a user asks for its window; once it
        // is shown the request was served, and a launcher reads any other
        // status as a failure to report.
        if (callRunningTolka(QStringLiteral("Activate")).status == ControlCallResult::Status::Delivered) {
            std::fputs("tolka: Tolka is already running; showing its window\n", stderr);
            return 0;
        }
        std::fputs("tolka: Tolka is already running\n", stderr);
        return 1;
    }
    if (lock.outcome() == SingleInstanceLock::Outcome::Failed) {
        std::fprintf(stderr, "tolka: cannot take the single-instance lock: %s\n", qUtf8Printable(lock.error()));
        return 1;
    }

    // --- Control interface on the session bus (HotkeyPress, HotkeyRelease,
    // Toggle, Activate). Registered before the coordinator exists, so its key
    // source reports at the hotkey's start whether it works.
    DBusControl control;
    control.registerOnBus();

    QString fontError;
    if (!loadIconFont(&fontError)) {
        std::fprintf(stderr, "tolka: %s\n", qUtf8Printable(fontError));
        return 1;
    }

    // Nothing writes the settings file until a setting changes, so its
    // absence tells a first start.
    const QString settingsPath = JsonSettingsFile::standardPath();
    const bool firstRun = !QFileInfo::exists(settingsPath);

    // Each window, the overlay among them, is made when first shown and lives
    // as long as the process; so does the engine, made for the first of them.
    LazyViewEngine views;
    const ViewEngineSource engine = [&views]() -> QQmlEngine & { return views.get(); };
    const ApplyWindowHints applyHints = &x11::applyWindowManagerHints;
    DesktopComposition composition({
        .makeOverlay = [engine, applyHints](TolkaCoordinator &coordinator) -> std::unique_ptr<OverlayPresenter> {
            if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
                return std::make_unique<NoOverlay>();
            return std::make_unique<RecordingOverlayController>(DictationStatus::of(coordinator), engine, applyHints);
        },
        .makeControlKeySource = [&control] { return control.makeKeySource(); },
    });
    TolkaCoordinator &coordinator = composition.coordinator();
    TolkaSettings &settings = composition.settings();
    RecentDictations &recent = composition.recentDictations();

    TrayApp::Services services;
    services.cleanupAvailability = cleanupAvailability(composition);
    auto autostart = std::make_unique<XdgAutostartEntry>(QCoreApplication::applicationFilePath());
    // Entries were once named tolka.desktop; the desktop launches the old
    // name in a scope that gives the portal no app id.
    if (const std::optional<QString> failure = autostart->migrateLegacyEntry())
        qCWarning(appLog, "Cannot move the old autostart entry: %s", qUtf8Printable(privateArg(*failure)));
    services.autostart = std::move(autostart);
    services.applyWindowHints = applyHints;
    services.hotkeyUsability = &x11::hotkeyUsability;
    services.keyName = &x11::hotkeyNameForKey;
    services.hotkeyChanged = [&composition](const QString &name) { composition.watchHotkey(name); };
    services.recentDictations = &recent;
    services.hotkeyGestures = [&composition] { return composition.hotkeyGestures(); };
    TrayApp shell(coordinator, settings, composition.readiness(), engine, std::move(services));
    shell.start(firstRun);
    if (firstRun) {
        // Stores the default, so the popup opens by itself once only. A
        // folder that cannot be written (read-only, or a file in its place)
        // would otherwise cost every later setting silently too.
        if (const WriteFailure failure = settings.setHotkeyDisplayName(settings.hotkeyDisplayName())) {
            qCWarning(appLog,
                      "Cannot save the settings at the first start: %s; Tolka will start as for the first time "
                      "again, and no change of a setting will be kept",
                      qUtf8Printable(privateArg(*failure)));
            shell.reportSaveFailure(*failure);
        }
    }

    // An edit of the file while Tolka runs applies at once.
    FileChangeWatch settingsWatch(settingsPath, [&settings] { settings.reload(); });

    // --- Control interface hooks: Toggle does what the window's main button
    // does; Activate shows the window.
    control.setOnToggle([&coordinator] {
        switch (coordinator.state().kind()) {
        case TolkaState::Kind::Processing:
        case TolkaState::Kind::Inserting:
            return;
        case TolkaState::Kind::Recording:
            coordinator.stopRecording();
            return;
        case TolkaState::Kind::Idle:
        case TolkaState::Kind::Error:
            coordinator.startRecording();
            return;
        }
    });
    control.setOnActivate([&shell] { shell.showWindow(); });
    // PasteLast and History: the recent dictations. The paste goes to the
    // window that has the focus, as a dictation's does.
    control.setOnPasteLast([&coordinator, &recent]() -> QString {
        if (recent.entries().isEmpty())
            return QStringLiteral("there is no recent dictation to paste");
        if (coordinator.state().isBusy())
            return QStringLiteral("a dictation is in progress");
        coordinator.pasteAgain(recent.entries().first().text);
        return {};
    });
    control.setOnHistory([&recent] { return QString::fromUtf8(RecentDictations::toJson(recent.entries())); });

    ReadinessManager &readiness = composition.readiness();
    QObject::connect(&app, &QGuiApplication::applicationStateChanged, &readiness,
                     [&readiness](Qt::ApplicationState state) {
                         if (state == Qt::ApplicationActive)
                             readiness.refresh();
                     });
    // Once the event loop runs, start-up is over.
    QTimer::singleShot(0, &coordinator, [&coordinator] {
        coordinator.startHotkeyMonitoring();
        trace("app-ready");
    });

    return app.exec();
}

} // namespace tolka::app
