#pragma once

#include "Control/AppController.h"

#include <optional>
#include <string>

class QSystemTrayIcon;

namespace murmelode {

// What the tray shows: a symbol, and while recording with the timer on, the time.
struct MenuBarLabelContent {
    std::string symbol;               // "record.circle.fill", "pause.circle.fill", …
    std::optional<std::string> time;  // Formatters::clock of the elapsed time
    bool operator==(const MenuBarLabelContent&) const = default;
};

// The label as a function of the controller's state: recording or stopping shows
// the record (paused: pause) symbol and, with the timer on, the time; else the
// processing symbol while anything is processed; else the app glyph outline.
MenuBarLabelContent menuBarLabel(AppController::Phase phase, bool isPaused, bool isProcessing, double elapsed,
                                 bool showTimer);
MenuBarLabelContent menuBarLabel(const AppController& app);

// A tray icon cannot show text, so the tray item shows the label's symbol and its
// tooltip carries the time: "Murmelode" or "Murmelode · 0:05".
std::string trayToolTip(const MenuBarLabelContent& content);

// Keeps `tray`'s icon (its `symbolName` property too) and tooltip on the label,
// bound to the controller and the timer setting for as long as `tray` lives.
void bindTrayLabel(QSystemTrayIcon& tray, AppController& app);

}  // namespace murmelode
