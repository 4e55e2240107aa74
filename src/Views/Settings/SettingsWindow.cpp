/*
 * Builds the settings window from the tab list and keeps three things in step: the checked button,
 * the visible page and the navigation's tab identifier. The constructor makes one button and one
 * scrolled pane per tab, giving both the tab's position in the list as their number. A change of
 * the identifier goes through showTab to the page and button; a button switched on writes its
 * identifier back. The other methods translate between identifiers and widgets, by list position
 * or object name.
 */
#include "Views/Settings/SettingsWindow.h"

#include "Control/AppController.h"
#include "Control/Permissions.h"
#include "Core/SettingsNavigation.h"
#include "Views/Components/Binding.h"
#include "Views/Components/Style.h"
#include "Views/Components/Symbols.h"
#include "Views/Components/Text.h"
#include "Views/Settings/SettingsPanes.h"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QShowEvent>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace murmelode {

SettingsWindow::SettingsWindow(std::shared_ptr<AppController> app, SettingsNavigation& navigation,
                               ViewServices services, SettingsServices settingsServices, QWidget* parent)
    : QWidget(parent),
      app_(std::move(app)),
      navigation_(navigation),
      buttons_(new QButtonGroup(this)),
      stack_(new QStackedWidget) {
    setObjectName(QStringLiteral("settingsWindow"));
    setWindowTitle(QStringLiteral("Murmelode Settings"));
    setFixedSize(width, height);
    stack_->setObjectName(QStringLiteral("settingsPanes"));
    // Checking one button unchecks the previous one, so showTab needs to check just the new one.
    buttons_->setExclusive(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(8, 6, 8, 4);
    bar->setSpacing(2);
    // This stretch and the one added after the loop share the spare width, which keeps the buttons
    // centred.
    bar->addStretch();
    layout->addLayout(bar);
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);
    layout->addWidget(stack_, 1);

    // The services are moved into the context, so the parameters must not be used below; the panes
    // read them from here.
    SettingsPaneContext context{app_, &navigation_, std::move(services), std::move(settingsServices)};
    const QColor symbolColor = Style::color(SystemColor::secondary);
    // Counts along with the pages added to the stack. Button id, page index and list position must
    // stay equal, since the handlers below use one number for all three.
    int index = 0;
    for (const auto& tab : settingsTabs()) {
        const QString id = QString::fromStdString(tab.identifier);
        auto* button = new QToolButton;
        button->setObjectName(id + QStringLiteral("Tab"));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setAutoRaise(true);
        button->setCheckable(true);
        button->setIcon(Symbols::icon(tab.symbol, symbolColor));
        button->setIconSize(QSize(20, 20));
        button->setText(buttonText(tab.label));
        button->setAccessibleName(QString::fromStdString(tab.label));
        button->setMinimumWidth(72);
        button->setProperty("tabIdentifier", id);
        Symbols::tag(button, tab.symbol);
        buttons_->addButton(button, index);
        bar->addWidget(button);

        auto* scroll = new QScrollArea;
        scroll->setObjectName(id + QStringLiteral("Scroll"));
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The scroll area takes ownership of the pane, and the stack takes ownership of the scroll
        // area.
        scroll->setWidget(makeSettingsPane(tab.identifier, context));
        stack_->addWidget(scroll);
        ++index;
    }
    bar->addStretch();

    // Bound after the loop, because showTab needs the pages and buttons to exist.
    bindValue(this, navigation_.tab, [this](const std::string& id) {
        const auto& tabs = settingsTabs();
        for (std::size_t i = 0; i < tabs.size(); ++i)
            if (tabs[i].identifier == id) showTab(int(i));
        // Any other identifier leaves the shown tab as it is.
    });
    // Toggled rather than clicked: assistive tools switch a tab on without a click.
    QObject::connect(buttons_, &QButtonGroup::idToggled, this, [this](int i, bool checked) {
        // A switch from General to Google Drive reports id 0 as unchecked, which is ignored, and
        // id 4 as checked, which stores "drive". The binding above then calls showTab(4); that
        // button is checked already, so it sends no further signal and the round ends.
        if (checked) navigation_.tab.set(settingsTabs()[std::size_t(i)].identifier);
    });
}

// When the change came from the navigation, checking the button reports back the identifier that
// is already stored.
void SettingsWindow::showTab(int index) {
    stack_->setCurrentIndex(index);
    if (auto* button = buttons_->button(index)) button->setChecked(true);
}

std::string SettingsWindow::currentTab() const {
    // The stack's index is -1 while it has no pages; that gives an empty identifier instead of a
    // read outside the list.
    int index = stack_->currentIndex();
    return index < 0 ? std::string() : settingsTabs()[std::size_t(index)].identifier;
}

QToolButton* SettingsWindow::tabButton(const std::string& identifier) const {
    // Searches all descendants by object name, so the suffix must match the one set in the
    // constructor. An unknown identifier gives null.
    return findChild<QToolButton*>(QString::fromStdString(identifier) + QStringLiteral("Tab"));
}

QWidget* SettingsWindow::pane(const std::string& identifier) const {
    return findChild<QWidget*>(QString::fromStdString(identifier) + QStringLiteral("Pane"));
}

void SettingsWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimized window is
    // restored. Those are skipped; a show made by the program refreshes.
    if (!event->spontaneous()) app_->permissions().refresh();
}

}  // namespace murmelode
