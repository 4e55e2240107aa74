#pragma once

#include <QWidget>

#include <memory>

namespace murmelode {

class Updater;

// The About pane: the glyph, the name, "Version V (B) · Beta", one sentence and
// "Check for Updates…" ("checkForUpdatesButton"; off without an updater).
class AboutView : public QWidget {
public:
    explicit AboutView(std::shared_ptr<Updater> updater, QWidget* parent = nullptr);

private:
    std::shared_ptr<Updater> updater_;
};

}  // namespace murmelode
