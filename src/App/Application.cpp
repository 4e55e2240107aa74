#include "App/Application.h"

#include "App/AppDelegate.h"
#include "App/ApplicationEvents.h"
#include "App/DBusNotifier.h"
#include "App/TrayMenu.h"
#include "App/QtMainExecutor.h"
#include "App/SessionSignals.h"
#include "App/SingleInstance.h"
#include "App/WindowRules.h"
#include "App/ZoomPromptWindow.h"
#include "Async/WorkerPool.h"
#include "BuildInfo.h"
#include "Control/AppController.h"
#include "Control/Permissions.h"
#include "Control/Updater.h"
#include "Control/ZoomPrompt.h"
#include "Core/AppSettings.h"
#include "Core/LibrarySelection.h"
#include "Core/Log.h"
#include "Core/SettingsNavigation.h"
#include "Core/WindowOpener.h"
#include "Platform/Linux/JsonFileDefaultsStore.h"
#include "Platform/Linux/LinuxDeviceLists.h"
#include "Platform/Linux/LinuxSettings.h"
#include "Platform/Linux/LinuxWorkspace.h"
#include "Platform/Linux/PocketSphinxRecognizer.h"
#include "Platform/Linux/PulseMicrophone.h"
#include "Platform/Linux/SecretServiceStore.h"
#include "Transcription/OnDeviceEngine.h"
#include "Views/Components/AppGlyph.h"
#include "Views/Components/PaintThreads.h"
#include "Views/Components/ViewServices.h"
#include "Views/Library/QtMediaPlayer.h"
#include "Views/MenuBar/MenuBarLabel.h"
#include "Views/MenuBar/MenuBarView.h"
#include "Views/Settings/SettingsWindow.h"
#include "Views/WindowRouter.h"
#include "Wiring/LinuxWiring.h"

#include <QApplication>
#include <QEvent>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace murmelode {

namespace {

// Termination granted: nothing is left to save in the library (its files are
// written as they change), settings still on their way to disk are written (for
// about 2 s at most), API keys still queued for the keyring are written,
// the last notifications reach the server, worker threads get a moment, and the
// process leaves without running static destructors, so nothing waits on an
// upload still under way.
[[noreturn]] void leave(const std::shared_ptr<SecretServiceStore>& secrets,
                        const std::shared_ptr<DBusNotifier>& notifier, int status) {
    if (!JsonFileDefaultsStore::flushAll(2.0)) Log::line("settings not yet written to disk within 2 s were lost");
    if (secrets && !secrets->waitForWrites(5.0)) Log::line("API keys not yet written to the keyring were lost");
    if (notifier) notifier->waitForDelivery(2.0);
    WorkerPool::shared().shutdown(std::chrono::milliseconds(500));
    std::fflush(nullptr);
    std::quick_exit(status);
}

}  // namespace

int runApplication(int argc, char** argv) {
    QApplication app(argc, argv);
    // Before any window: the application's accessible object is made once.
    MenuBar::installAccessiblePopups();
    QApplication::setApplicationName(QStringLiteral("Murmelode"));
    QApplication::setApplicationVersion(QStringLiteral(MURMELODE_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral(MURMELODE_BUNDLE_ID));
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(AppGlyph::icon());

    SingleInstance instance(SingleInstance::defaultFolder(), MURMELODE_BUNDLE_ID);
    // Long enough for a running instance still busy starting up (a keyring that
    // is slow to answer holds its start-up back).
    switch (instance.start(30.0)) {
        case SingleInstance::Outcome::reopened: return 0;
        case SingleInstance::Outcome::unanswered: Log::line("another instance is running but did not answer"); return 1;
        case SingleInstance::Outcome::primary:
        case SingleInstance::Outcome::unavailable: break;
    }

    // The media framework starts on a worker while the rest starts up, so the
    // first player the library window makes does not wait for it.
    warmUpMediaPlayback();
    keepPaintThreadsReady();

    auto executor = std::make_shared<QtMainExecutor>();
    setMainExecutor(executor);

    auto settingsCollaborators = linuxSettingsCollaborators();
    auto secrets = std::dynamic_pointer_cast<SecretServiceStore>(settingsCollaborators.secrets);
    AppSettings::configureShared(settingsCollaborators);
    // The on-device engine (the default provider) has no recogniser without this.
    OnDeviceEngine::installRecognizer(std::make_shared<PocketSphinxRecognizer>());

    auto notifier = std::make_shared<DBusNotifier>();
    auto prompt = ZoomPrompt::create(std::make_shared<QtZoomPromptPresenter>(), executor);
    auto permissions = makeLinuxPermissions(executor);

    AppController::configureShared(
        [=] { return linuxControllerCollaborators(AppSettings::shared(), permissions, notifier, prompt, executor); });
    Updater::configureShared([=] {
        Updater::Collaborators c;
        // Kept apart from the user's settings, as the update framework keeps its own.
        c.defaults = std::make_shared<JsonFileDefaultsStore>(JsonFileDefaultsStore::defaultFolder(),
                                                             std::string(MURMELODE_BUNDLE_ID) + ".Updater");
        c.notifier = notifier;
        c.activateApplication = activateApplication;
        c.executor = executor;
        return c;
    });

    // The controller's whole start-up runs before any window exists.
    auto controller = AppController::shared();

    AppDelegate::Collaborators d;
    d.subject = [controller] { return QuitSubject::of(controller); };
    d.createUpdater = [] { Updater::shared(); };
    d.activate = activateApplication;
    d.terminate = [secrets, notifier] { leave(secrets, notifier, 0); };
    d.windows = applicationWindows;
    d.executor = executor;
    auto delegate = AppDelegate::create(std::move(d));

    Permissions::configureApplication(Permissions::Application{
        std::make_shared<LinuxWorkspace>(),
        [delegate] {
            Log::line("quitting to relaunch");
            delegate->requestTermination();
        },
        executor, std::nullopt});

    ApplicationEvents events(delegate);
    app.installEventFilter(&events);
    SessionSignals signalHandlers([delegate](int signal) {
        Log::line("quitting on signal " + std::to_string(signal));
        delegate->requestTermination();
    });

    TrayMenu menu(TrayMenu::Actions{[controller](RecordingSource source) { controller->startRecording(source); },
                                          [controller] { controller->stopRecording(); },
                                          [delegate] {
                                              Log::line("quitting from the tray menu");
                                              delegate->quitFromMenu();
                                          }});
    menu.setPhase(controller->phase.get());
    auto phaseConnection = controller->phase.observe([&menu, controller] { menu.setPhase(controller->phase.get()); });

    // The windows are made on first use and live until the process ends.
    WindowRouter router(controller, LibrarySelection::shared(), SettingsNavigation::shared(), linuxViewServices());
    router.activate = activateApplication;
    // The settings panes also need the updater and this desktop's screens and microphones.
    router.setFactory(WindowRouter::settings, [controller, executor] {
        SettingsServices extra;
        extra.updater = Updater::shared();
        extra.screens = std::make_shared<X11ScreenList>();
        extra.microphones = std::make_shared<PulseMicrophoneList>(std::make_shared<PulseMicrophone>());
        extra.executor = executor;
        return new SettingsWindow(controller, SettingsNavigation::shared(), linuxViewServices(), std::move(extra));
    });
    WindowOpener::openWindow = router.opener();

    MenuBar::MenuBarActions menuActions;
    menuActions.open = [&router](const std::string& id, const std::optional<Uuid>& select) { router.open(id, select); };
    menuActions.quit = [delegate] {
        Log::line("quitting from the menu-bar window");
        delegate->quitFromMenu();
    };
    auto makeMenuBarView = [&, menuActions] {
        return new MenuBar::MenuBarView(controller, SettingsNavigation::shared(), linuxViewServices(), menuActions);
    };
    TrayPresence presence(menu, QSystemTrayIcon::isSystemTrayAvailable(), makeMenuBarView);
    // With a tray, its activation opens the menu-bar window as a popup.
    std::unique_ptr<MenuBar::MenuBarPopup> popup;
    if (presence.usesTray()) {
        bindTrayLabel(*presence.trayIcon(), *controller);
        popup = std::make_unique<MenuBar::MenuBarPopup>(controller, SettingsNavigation::shared(), linuxViewServices(),
                                                        menuActions);
        presence.activated = [&popup, &presence] {
            QRect geometry = presence.trayIcon()->geometry();
            popup->toggle(geometry.isValid() ? std::optional<QRect>(geometry) : std::nullopt);
        };
    }

    instance.onReopen = [delegate] {
        bool visible = false;
        for (QWidget* widget : QApplication::topLevelWidgets()) visible = visible || widget->isVisible();
        delegate->applicationShouldHandleReopen(visible);
    };

    QTimer::singleShot(0, &app, [delegate] { delegate->applicationDidFinishLaunching(); });
    int status = app.exec();
    // Only an exit that bypassed the quit handling gets here.
    Log::line("the event loop ended with status " + std::to_string(status));
    leave(secrets, notifier, status);
}

}  // namespace murmelode
