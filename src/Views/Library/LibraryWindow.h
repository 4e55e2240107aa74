#pragma once

#include "Views/Components/ViewServices.h"

#include <QWidget>

#include <memory>

class QLabel;

namespace murmelode {

class AppController;
class LibrarySelection;

// The library window: titled "Murmelode Library", 1000 × 680 at first. Holds a
// placeholder until the list and detail views are built into it.
class LibraryWindow : public QWidget {
public:
    static constexpr int defaultWidth = 1000;
    static constexpr int defaultHeight = 680;

    LibraryWindow(std::shared_ptr<AppController> app, LibrarySelection& selection, ViewServices services,
                  QWidget* parent = nullptr);

private:
    std::shared_ptr<AppController> app_;
    LibrarySelection& selection_;
    ViewServices services_;
};

}  // namespace murmelode
