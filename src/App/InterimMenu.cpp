/*
 * Builds a menu of record, stop and quit actions and shows it in a tray icon or, without a tray,
 * in a small window of buttons. Both places use the same QAction objects, so a phase change made
 * once on the menu reaches the tray and the buttons together. A triggered action ends in the
 * matching callback. The menu has to outlive the presence object, which keeps a reference to it.
 */
#include "App/InterimMenu.h"

#include "Views/Components/AppGlyph.h"

#include <QAction>
#include <QCloseEvent>
#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QToolButton>
#include <QVBoxLayout>

namespace murmelode {

// The menu is the context of the connections, so they end with it. The lambdas capture this, and
// an empty callback makes its item do nothing.
InterimMenu::InterimMenu(Actions actions) : actions_(std::move(actions)), menu_(std::make_unique<QMenu>()) {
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
    // Sets the starting state: the record items enabled, the stop item disabled.
    setPhase(AppController::Phase::idle);
}

// Defined here, where QMenu is a complete type, as the unique_ptr needs to delete it.
InterimMenu::~InterimMenu() = default;

// The view need not end in a null character, so its length is passed along. "Stop & Save" becomes
// "Stop && Save", which Qt draws with one ampersand.
QString InterimMenu::menuText(std::string_view label) {
    QString text = QString::fromUtf8(label.data(), static_cast<qsizetype>(label.size()));
    text.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return text;
}

QAction* InterimMenu::recordAction(RecordingSource source) const {
    switch (source) {
        case RecordingSource::zoom: return zoom_;
        case RecordingSource::systemAudio: return systemAudio_;
        case RecordingSource::inPerson: return inPerson_;
    }
    // Reached only by a value outside the three cases, so callers may get null.
    return nullptr;
}

// In a phase that is neither idle nor recording, the record items and the stop item are all
// disabled; the quit item is left alone.
void InterimMenu::setPhase(AppController::Phase phase) {
    bool idle = phase == AppController::Phase::idle;
    for (QAction* action : {zoom_, systemAudio_, inPerson_}) action->setEnabled(idle);
    stop_->setEnabled(phase == AppController::Phase::recording);
}

InterimWindow::InterimWindow(InterimMenu& menu, bool onlyPresence) : QWidget(nullptr), onlyPresence_(onlyPresence) {
    setWindowTitle(QStringLiteral("Murmelode"));
    setWindowIcon(AppGlyph::icon());
    // Its closes are refused: they must not count as a window going away.
    setProperty(refusesCloseProperty, onlyPresence);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(6);
    // The actions are read once, here: an action added to the menu later gets no button.
    for (QAction* action : menu.menu()->actions()) {
        if (action->isSeparator()) {
            column->addSpacing(6);
            continue;
        }
        auto* button = new QToolButton(this);
        // The button takes its text and enabled state from the action and triggers it when
        // clicked, so it needs no connection of its own.
        button->setDefaultAction(action);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        column->addWidget(button);
    }
    adjustSize();
}

void InterimWindow::bringForward() {
    // show() alone would leave a minimised window minimised.
    if (isMinimized()) {
        showNormal();
    } else {
        show();
    }
    raise();
    activateWindow();
}

void InterimWindow::closeEvent(QCloseEvent* event) {
    if (onlyPresence_) {
        // Without a tray this window is the program: hiding it would leave no way back.
        event->ignore();
        showMinimized();
        return;
    }
    // The default accepts the close and hides the window; the object stays, so bringForward() can
    // show it again.
    QWidget::closeEvent(event);
}

TrayPresence::TrayPresence(InterimMenu& menu, bool trayAvailable) : menu_(menu) {
    if (trayAvailable) {
        tray_ = std::make_unique<QSystemTrayIcon>(AppGlyph::icon());
        tray_->setToolTip(QStringLiteral("Murmelode"));
        // The icon does not take ownership of the menu.
        tray_->setContextMenu(menu.menu());
        QObject::connect(tray_.get(), &QSystemTrayIcon::activated, menu.menu(),
                         [this](QSystemTrayIcon::ActivationReason reason) {
                             // The menu is the whole interface: a plain click opens it too.
                             if (reason == QSystemTrayIcon::Trigger) menu_.menu()->popup(QCursor::pos());
                         });
        tray_->show();
    } else {
        window()->show();
    }
}

TrayPresence::~TrayPresence() = default;

InterimWindow* TrayPresence::window() {
    // usesTray() is read once, when the window is made, so tray_ has to be settled before the
    // first call. The constructor calls this only in the branch without a tray, which gives a
    // window that refuses to close.
    if (!window_) window_ = std::make_unique<InterimWindow>(menu_, !usesTray());
    return window_.get();
}

}  // namespace murmelode
