/*
 * Builds the General pane as one form with sections for startup, Zoom, the save folder and
 * permissions, and ties each control to its value. Plain settings go through shared binding
 * helpers, while the login item, the update check and the folder change are wired by hand, because
 * another object decides what the control may show. Changes from outside arrive through observers,
 * with signals blocked where a toggle would otherwise write back. The constructor does all the
 * wiring; updateChangeFolder and chooseFolder serve the folder row afterwards.
 */
#include "Views/Settings/GeneralSettings.h"

#include "Control/Permissions.h"
#include "Control/Updater.h"
#include "Core/AppSettings.h"
#include "Core/SettingsNavigation.h"
#include "Views/Components/Text.h"
#include "Views/Settings/SettingsForm.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace murmelode {

using namespace settings;

GeneralSettings::GeneralSettings(std::shared_ptr<AppController> app, SettingsNavigation& navigation,
                                 ViewServices services, std::shared_ptr<Updater> updater, QWidget* parent)
    : QWidget(parent),
      app_(app),
      navigation_(navigation),
      services_(std::move(services)),
      updater_(std::move(updater)),
      model_(app) {
    AppSettings& settings = app_->settings();
    Permissions& permissions = app_->permissions();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* form = new SettingsForm;
    outer->addWidget(form);

    // Startup
    auto* startup = form->addSection("Startup");
    auto* login = makeToggle("Open Murmelode when I log in", "launchAtLoginToggle");
    startup->addRow(login);
    // Blocked because setChecked emits toggled, and the handler below would take a change that
    // came from the permissions for a request by the user.
    bindValue(login, permissions.launchAtLogin, [login](bool on) {
        QSignalBlocker block(login);
        login->setChecked(on);
    });
    // The toggle shows the real state: when the desktop refuses, it goes back.
    // Toggled, not clicked: an assistive tool's Toggle action emits no click.
    QObject::connect(login, &QCheckBox::toggled, login, [this, login](bool wanted) {
        // The answer can differ from `wanted`: if the user checks the box and the desktop refuses,
        // `real` is false and the box is unchecked again, blocked so that this does not count as a
        // second request.
        const bool real = settings::setLaunchAtLogin(app_->permissions(), wanted);
        QSignalBlocker block(login);
        login->setChecked(real);
    });
    auto* timer = makeToggle("Show recording time in the menu bar", "showTimerToggle");
    startup->addRow(timer);
    bindToggle(timer, settings.showTimerInMenuBar);
    auto* updates = makeToggle("Check for updates automatically", "automaticUpdatesToggle");
    startup->addRow(updates);
    if (updater_) {
        // Held weakly, so the callback given to the updater does not keep that updater alive; once
        // it is gone, the toggle keeps its last state.
        auto show = [updates, weak = std::weak_ptr<Updater>(updater_)] {
            if (auto u = weak.lock()) {
                QSignalBlocker block(updates);
                updates->setChecked(u->automaticallyChecks());
            }
        };
        // Run once by hand for the first state, before the handler that writes to the updater is
        // connected.
        show();
        new detail::BindingHolder(updates, updater_->observeAutomaticallyChecks(show));
        QObject::connect(updates, &QCheckBox::toggled, updates,
                         [this](bool on) { updater_->setAutomaticallyChecks(on); });
    } else {
        updates->setEnabled(false);
    }

    // Zoom
    auto* zoom = form->addSection("Zoom", zoomFooter);
    auto* start = makePicker("zoomStartPicker");
    std::vector<PickerRow<ZoomStartMode>> modes;
    for (auto mode : {ZoomStartMode::manual, ZoomStartMode::ask, ZoomStartMode::automatic})
        modes.push_back({std::string(zoomStartTitle(mode)), mode});
    bindPicker(start, settings.zoomStartMode, std::move(modes));
    zoom->addLabeledRow("When a Zoom meeting starts", start);
    auto* autoStop = makeToggle("Stop recording automatically when the Zoom meeting ends", "autoStopToggle");
    zoom->addRow(autoStop);
    bindToggle(autoStop, settings.autoStopWhenZoomEnds);

    // Save recordings to
    auto* save = form->addSection("Save recordings to");
    auto [folderRow, folderLayout] = save->addHorizontalRow();
    folderLayout->addWidget(new SymbolView("folder.fill", 16, Style::color(SystemColor::blue)));
    auto* path = new ElidedLabel;
    path->setObjectName(QStringLiteral("saveFolderPath"));
    path->setFont(Style::font(TextStyle::body));
    folderLayout->addWidget(path, 1);
    // The raw value goes unused: the model turns the setting into the shortened form, which label
    // and tooltip share.
    bindValue(path, settings.saveFolderPath, [this, path](const std::string&) {
        path->setText(qs(model_.displayedFolder()));
        path->setToolTip(path->text());
    });
    auto* show = new QPushButton(QStringLiteral("Show"));
    show->setObjectName(QStringLiteral("showSaveFolderButton"));
    folderLayout->addWidget(show);
    QObject::connect(show, &QPushButton::clicked, show, [this] { services_.desktop->openFolder(model_.saveFolder()); });
    change_ = new QPushButton(QStringLiteral("Change…"));
    change_->setObjectName(QStringLiteral("changeSaveFolderButton"));
    folderLayout->addWidget(change_);
    QObject::connect(change_, &QPushButton::clicked, change_, [this] { chooseFolder(); });
    changeNote_ = makeWrappingLabel("", TextStyle::caption, SystemColor::secondary, "changeSaveFolderNote");
    save->addRow(changeNote_);
    // The button depends on both values: with the phase back to idle, a recording still being
    // processed keeps it off. The direct call after the two observers sets the first state and
    // needs change_ and changeNote_ to exist.
    onChange(change_, app_->phase.changed(), [this] { updateChangeFolder(); });
    onChange(change_, app_->activities.changed(), [this] { updateChangeFolder(); });
    updateChangeFolder();

    // Permissions
    auto* permissionSection = form->addSection("Permissions");
    auto [summaryRow, summaryLayout] = permissionSection->addHorizontalRow();
    auto* summary = new SymbolLabel("permissionSummary", TextStyle::body);
    summaryLayout->addWidget(summary);
    summaryLayout->addStretch(1);
    // `permissions` refers to the controller's object, not to a local, so the captured reference
    // stays good after the constructor returns.
    auto showSummary = [summary, &permissions] {
        auto value = permissionSummary(permissions.microphone(), permissions.screenRecording());
        summary->set(value);
        setLabelColor(summary->label(), Style::color(SystemColor::primary));
    };
    showSummary();
    onChange(summary, permissions.microphone.changed(), showSummary);
    onChange(summary, permissions.screenRecording.changed(), showSummary);
    auto* open = new QPushButton(QStringLiteral("Open Permissions"));
    open->setObjectName(QStringLiteral("openPermissionsButton"));
    summaryLayout->addWidget(open);
    QObject::connect(open, &QPushButton::clicked, open, [this] { navigation_.tab.set("permissions"); });

    form->finish();
}

void GeneralSettings::updateChangeFolder() {
    const auto state = model_.changeFolder();
    change_->setEnabled(state.enabled);
    setPlainText(changeNote_, state.note);
    changeNote_->setVisible(!state.enabled);
}

// Asks before opening, so no picker appears whose answer would be refused. applyChosenFolder
// decides again and its result is dropped here: after a refusal the setting is unchanged, and with
// it the path shown.
void GeneralSettings::chooseFolder() {
    if (!model_.changeFolder().enabled) return;
    Dialogs::FolderRequest request;
    request.prompt = "Use This Folder";
    request.start = model_.saveFolder();
    auto chosen = services_.dialogs->chooseFolder(window(), request);
    // The phase may have moved on while the picker was open.
    model_.applyChosenFolder(chosen);
}

}  // namespace murmelode
