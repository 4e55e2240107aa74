#include "Views/Library/LibraryWindow.h"

#include "Control/AppController.h"
#include "Core/LibrarySelection.h"

#include <QVBoxLayout>

namespace murmelode {

LibraryWindow::LibraryWindow(std::shared_ptr<AppController> app, LibrarySelection& selection, ViewServices services,
                             QWidget* parent)
    : QWidget(parent), app_(std::move(app)), selection_(selection), services_(std::move(services)) {
    setObjectName(QStringLiteral("libraryWindow"));
    setWindowTitle(QStringLiteral("Murmelode Library"));
    resize(defaultWidth, defaultHeight);
    auto* layout = new QVBoxLayout(this);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("libraryContent"));
    layout->addWidget(content);
}

}  // namespace murmelode
