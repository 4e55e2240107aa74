#include "Views/Settings/SettingsWindow.h"

#include "Control/AppController.h"
#include "Control/Permissions.h"
#include "Core/SettingsNavigation.h"
#include "Views/Components/Binding.h"
#include "Views/Components/Style.h"
#include "Views/Components/Symbols.h"
#include "Views/Settings/SettingsPanes.h"

#include <QScrollArea>
#include <QShowEvent>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace murmelode {

SettingsWindow::SettingsWindow(std::shared_ptr<AppController> app, SettingsNavigation& navigation,
                               ViewServices services, QWidget* parent)
    : QWidget(parent), app_(std::move(app)), navigation_(navigation), tabs_(new QTabWidget(this)) {
    setObjectName(QStringLiteral("settingsWindow"));
    setWindowTitle(QStringLiteral("Murmelode Settings"));
    setFixedSize(width, height);
    tabs_->setObjectName(QStringLiteral("settingsTabs"));
    tabs_->setDocumentMode(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tabs_);

    SettingsPaneContext context{app_, &navigation_, std::move(services)};
    const QColor symbolColor = Style::color(SystemColor::secondary);
    for (const auto& tab : settingsTabs()) {
        auto* scroll = new QScrollArea;
        const QString id = QString::fromStdString(tab.identifier);
        scroll->setObjectName(id + QStringLiteral("Scroll"));
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidget(makeSettingsPane(tab.identifier, context));
        scroll->setProperty("tabIdentifier", id);
        Symbols::tag(scroll, tab.symbol);
        int index = tabs_->addTab(scroll, Symbols::icon(tab.symbol, symbolColor), QString::fromStdString(tab.label));
        tabs_->tabBar()->setTabData(index, id);
    }

    bindValue(this, navigation_.tab, [this](const std::string& id) {
        for (int i = 0; i < tabs_->count(); ++i)
            if (tabs_->tabBar()->tabData(i).toString().toStdString() == id) tabs_->setCurrentIndex(i);
        // Any other identifier leaves the shown tab as it is.
    });
    QObject::connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
        if (index >= 0) navigation_.tab.set(tabs_->tabBar()->tabData(index).toString().toStdString());
    });
}

std::string SettingsWindow::currentTab() const {
    return tabs_->tabBar()->tabData(tabs_->currentIndex()).toString().toStdString();
}

QWidget* SettingsWindow::pane(const std::string& identifier) const {
    return findChild<QWidget*>(QString::fromStdString(identifier) + QStringLiteral("Pane"));
}

void SettingsWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) app_->permissions().refresh();
}

}  // namespace murmelode
