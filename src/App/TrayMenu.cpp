/*
 * Provides the recording menu and a window for content made elsewhere, and decides which of them
 * the user meets first. With a tray, the menu hangs on the icon and a plain click is handed to a
 * callback; without one, the window is shown at once and its closes only minimise it. The window
 * and its content are made on first request and then reused. Menu items report through callbacks,
 * and the controller's phase decides which are enabled.
 */
#include "App/TrayMenu.h"

#include "Views/Components/AppGlyph.h"

#include <QAction>
#include <QCloseEvent>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

namespace murmelode {

// Each item checks its callback when triggered, so one left empty is simply ignored. The
// connections belong to the menu and end with it.
TrayMenu::TrayMenu(Actions actions) : actions_(std::move(actions)), menu_(std::make_unique<QMenu>()) {
    auto addRecord = [this](RecordingSource source, std::string_view label) {
        QAction* action = menu_->addAction(menuText(label));
        QObject::connect(action, &QAction::triggered, menu_.get(), [this, source] {
            if (actions_.record) actions_.record(source);
        });
        return action;
    };
    zoom_ = addRecord(RecordingSource::zoom, "Record Zoom Meeting");
    systemAudio_ = addRecord(RecordingSource::systemAudio, "Record Mac Audio");
    inPerson_ = addRecord(RecordingSource::inPerson, "Record In-Person Meeting");
    menu_->addSeparator();
    stop_ = menu_->addAction(menuText("Stop & Save"));
    QObject::connect(stop_, &QAction::triggered, menu_.get(), [this] {
        if (actions_.stopAndSave) actions_.stopAndSave();
    });
    menu_->addSeparator();
    quit_ = menu_->addAction(menuText("Quit"));
    // The menu's Quit follows its own waiting rule, not Qt's quit.
    quit_->setMenuRole(QAction::NoRole);
    QObject::connect(quit_, &QAction::triggered, menu_.get(), [this] {
        if (actions_.quit) actions_.quit();
    });
    setPhase(AppController::Phase::idle);
}

TrayMenu::~TrayMenu() = default;

// Doubles each "&" so that Qt shows it instead of reading a mnemonic: "Stop & Save" is stored as
// "Stop && Save".
QString TrayMenu::menuText(std::string_view label) {
    QString text = QString::fromUtf8(label.data(), static_cast<qsizetype>(label.size()));
    text.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return text;
}

QAction* TrayMenu::recordAction(RecordingSource source) const {
    switch (source) {
        case RecordingSource::zoom: return zoom_;
        case RecordingSource::systemAudio: return systemAudio_;
        case RecordingSource::inPerson: return inPerson_;
    }
    return nullptr;
}

// Idle enables the three record items and disables stop; recording does the reverse; another phase
// disables all four. Quit stays usable throughout.
void TrayMenu::setPhase(AppController::Phase phase) {
    bool idle = phase == AppController::Phase::idle;
    for (QAction* action : {zoom_, systemAudio_, inPerson_}) action->setEnabled(idle);
    stop_->setEnabled(phase == AppController::Phase::recording);
}

PresenceWindow::PresenceWindow(QWidget* content, bool onlyPresence) : QWidget(nullptr), onlyPresence_(onlyPresence) {
    setObjectName(QStringLiteral("menuBarWindow"));
    setWindowTitle(QStringLiteral("Murmelode"));
    setWindowIcon(AppGlyph::icon());
    // Its closes are refused: they must not count as a window going away.
    setProperty(refusesCloseProperty, onlyPresence);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // The content's sections come and go: the window follows its size.
    column->setSizeConstraint(QLayout::SetFixedSize);
    // Adding the content to the layout makes this window its parent, so it is deleted with the
    // window. Null content leaves the window empty.
    if (content) column->addWidget(content);
    adjustSize();
}

void PresenceWindow::bringForward() {
    // A minimised window needs showNormal(), as show() would keep it minimised.
    if (isMinimized()) {
        showNormal();
    } else {
        show();
    }
    raise();
    activateWindow();
}

void PresenceWindow::closeEvent(QCloseEvent* event) {
    if (onlyPresence_) {
        // Without a tray this window is the program: hiding it would leave no way back.
        event->ignore();
        showMinimized();
        return;
    }
    // With a tray, the close goes through and hides the window, and the same object can be shown
    // again.
    QWidget::closeEvent(event);
}

TrayPresence::TrayPresence(TrayMenu& menu, bool trayAvailable, std::function<QWidget*()> makeContent)
    : makeContent_(std::move(makeContent)) {
    if (trayAvailable) {
        tray_ = std::make_unique<QSystemTrayIcon>(AppGlyph::icon());
        tray_->setToolTip(QStringLiteral("Murmelode"));
        tray_->setContextMenu(menu.menu());
        QObject::connect(tray_.get(), &QSystemTrayIcon::activated, menu.menu(),
                         [this](QSystemTrayIcon::ActivationReason reason) {
                             // Other reasons, such as a double or middle click, are ignored. The
                             // callback is looked up at the click, so it can be set after
                             // construction.
                             if (reason == QSystemTrayIcon::Trigger && activated) activated();
                         });
        tray_->show();
    } else {
        // Runs makeContent inside the constructor, so whatever it uses must be ready by then.
        window()->show();
    }
}

TrayPresence::~TrayPresence() = default;

PresenceWindow* TrayPresence::window() {
    // makeContent_ runs at most once per window made; without one, the window gets null content.
    if (!window_) window_ = std::make_unique<PresenceWindow>(makeContent_ ? makeContent_() : nullptr, !usesTray());
    return window_.get();
}

}  // namespace murmelode
