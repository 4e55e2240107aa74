/*
 * Derives the tray's symbol and time from the controller's state and keeps a tray icon in step
 * with them. One update step runs at once and again on each bound change signal. It computes the
 * whole label anew and compares it with the last one applied, so a signal that changes nothing
 * visible costs no icon or tooltip update.
 */
#include "Views/MenuBar/MenuBarLabel.h"

#include "Core/AppSettings.h"
#include "Core/Formatters.h"
#include "Views/Components/Binding.h"
#include "Views/Components/Style.h"
#include "Views/Components/Symbols.h"

#include <QSystemTrayIcon>

#include <memory>

namespace murmelode {

MenuBarLabelContent menuBarLabel(AppController::Phase phase, bool isPaused, bool isProcessing, double elapsed,
                                 bool showTimer) {
    using Phase = AppController::Phase;
    // Starting is not listed, so until the recording runs the label shows the processing or app
    // symbol.
    if (phase == Phase::recording || phase == Phase::stopping) {
        MenuBarLabelContent content{isPaused ? "pause.circle.fill" : "record.circle.fill", std::nullopt};
        if (showTimer) content.time = Formatters::clock(elapsed);
        return content;
    }
    if (isProcessing) return {"waveform.badge.ellipsis", std::nullopt};
    return {Symbols::appGlyph, std::nullopt};
}

MenuBarLabelContent menuBarLabel(const AppController& app) {
    return menuBarLabel(app.phase.get(), app.isPaused.get(), app.isProcessing.get(), app.elapsed.get(),
                        app.settings().showTimerInMenuBar.get());
}

std::string trayToolTip(const MenuBarLabelContent& content) {
    return content.time ? "Murmelode · " + *content.time : "Murmelode";
}

void bindTrayLabel(QSystemTrayIcon& tray, AppController& app) {
    QSystemTrayIcon* icon = &tray;
    // Each connection holds its own copy of the update step; the shared pointer lets all copies
    // compare with the same last label.
    auto last = std::make_shared<std::optional<MenuBarLabelContent>>();
    auto apply = [icon, &app, last] {
        MenuBarLabelContent content = menuBarLabel(app);
        if (*last == content) return;
        // While the timer runs, usually only the time differs, and the icon need not be drawn
        // again. The first call finds no last label and sets both icon and tooltip.
        if (!*last || (*last)->symbol != content.symbol) {
            // The tray host draws on a panel of its own, light or dark, which the
            // program cannot see: a middle grey reads on both.
            QColor color = Style::color(SystemColor::gray, Appearance::light);
            icon->setIcon(Symbols::icon(content.symbol, color));
            Symbols::tag(icon, content.symbol);
        }
        icon->setToolTip(QString::fromStdString(trayToolTip(content)));
        *last = content;
    };
    apply();
    onChange(icon, app.phase.changed(), apply);
    onChange(icon, app.isPaused.changed(), apply);
    onChange(icon, app.isProcessing.changed(), apply);
    onChange(icon, app.elapsed.changed(), apply);
    onChange(icon, app.settings().showTimerInMenuBar.changed(), apply);
}

}  // namespace murmelode
