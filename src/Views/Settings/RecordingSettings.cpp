/*
 * Builds the Recording pane and ties its controls to the app's settings. The constructor makes the
 * sections top to bottom and binds each picker and toggle to one setting, with the titles, rows
 * and visibility rules coming from the plain decision functions. Device lists arrive later:
 * showEvent asks the model to read them, and its changed signals then replace the rows of the
 * screen and microphone pickers. The accessibility hint follows both a setting and a permission
 * status, so it listens to each.
 */
#include "Views/Settings/RecordingSettings.h"

#include "Control/AccessibilityTrust.h"
#include "Control/AppController.h"
#include "Control/Permissions.h"
#include "Core/AppSettings.h"
#include "Views/Components/Text.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace murmelode {

using namespace settings;

RecordingSettings::RecordingSettings(std::shared_ptr<AppController> app, std::shared_ptr<ScreenList> screens,
                                     std::shared_ptr<MicrophoneList> microphones, std::shared_ptr<Executor> executor,
                                     QWidget* parent)
    : QWidget(parent),
      app_(std::move(app)),
      model_(RecordingPaneModel::create(std::move(screens), std::move(microphones), std::move(executor))) {
    // The parameter app was moved from in the initializer list, so everything from here on goes
    // through app_, which also keeps the settings alive for as long as the pane.
    AppSettings& settings = app_->settings();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* form = new SettingsForm;
    outer->addWidget(form);

    // Output
    auto* output = form->addSection("Output", outputFooter);
    auto* format = makePicker("formatPicker");
    std::vector<PickerRow<CaptureFormat>> formats;
    // The order of this list is the order of the rows in the picker.
    for (auto f : {CaptureFormat::audio, CaptureFormat::video}) formats.push_back({std::string(formatTitle(f)), f});
    bindPicker(format, settings.captureFormat, std::move(formats));
    output->addLabeledRow("Format", format);

    auto* screen = makePicker("screenPicker");
    // The model has read nothing yet, so this first gives just the automatic row. The binding is
    // kept in a member because its rows are replaced when the screens arrive.
    screens_ = bindPicker(screen, settings.videoDisplayID, screenRows(model_->screens()));
    auto* screenRow = output->addLabeledRow("Screen to record", screen);
    screenRow->setObjectName(QStringLiteral("screenRow"));
    // Connected after screens_ is assigned, since the callback dereferences it.
    onChange(screen, model_->screens.changed(), [this] { screens_->setRows(screenRows(model_->screens())); });

    auto* frameRate = makePicker("frameRatePicker");
    bindPicker(frameRate, settings.videoFrameRate, frameRateRows());
    auto* frameRateRow = output->addLabeledRow("Video frame rate", frameRate);
    frameRateRow->setObjectName(QStringLiteral("frameRateRow"));
    // Hiding the video rows leaves their values as they are.
    bindValue(screenRow, settings.captureFormat, [screenRow, frameRateRow](CaptureFormat f) {
        // One binding drives both rows. Audio gives {false, false} and hides them, video gives
        // {true, true} and shows them.
        const auto rows = outputRows(f);
        screenRow->setVisible(rows.screen);
        frameRateRow->setVisible(rows.frameRate);
    });

    auto* quality = makePicker("qualityPicker");
    std::vector<PickerRow<AudioQuality>> qualities;
    for (auto q : {AudioQuality::standard, AudioQuality::high, AudioQuality::lossless})
        qualities.push_back({std::string(qualityTitle(q)), q});
    bindPicker(quality, settings.audioQuality, std::move(qualities));
    output->addLabeledRow("Audio quality", quality);

    // Microphone
    auto* microphone = form->addSection("Microphone", microphoneFooter);
    auto* device = makePicker("microphonePicker");
    // As with the screens, the picker starts with the default row alone and the kept binding takes
    // the full list later.
    microphones_ = bindPicker(device, settings.microphoneID, microphoneRows(model_->microphones()));
    microphone->addLabeledRow("Microphone", device);
    onChange(device, model_->microphones.changed(),
             [this] { microphones_->setRows(microphoneRows(model_->microphones())); });

    auto* include = makeToggle("Include my microphone when recording Zoom / Mac audio", "includeMicrophoneToggle");
    microphone->addRow(include);
    bindToggle(include, settings.includeMicrophone);
    auto* follow = makeToggle("Follow Zoom's mute button", "followZoomMuteToggle");
    microphone->addRow(follow);
    bindToggle(follow, settings.followZoomMute);
    // This only greys the toggle. Its checked state and the stored setting stay, so the earlier
    // choice is back when the microphone is included again.
    bindValue(follow, settings.includeMicrophone, [follow](bool on) { follow->setEnabled(followZoomMuteEnabled(on)); });

    auto [hintRow, hintLayout] = microphone->addHorizontalRow();
    hintRow->setObjectName(QStringLiteral("accessibilityHint"));
    auto* hint = new SymbolLabel("accessibilityHintLabel", TextStyle::caption, 13);
    hint->set("exclamationmark.circle.fill", Style::color(SystemColor::orange), accessibilityHint);
    hintLayout->addWidget(hint);
    hintLayout->addStretch(1);
    auto* allow = new QPushButton(QStringLiteral("Allow…"));
    allow->setObjectName(QStringLiteral("accessibilityAllowButton"));
    allow->setFont(Style::font(TextStyle::caption));
    hintLayout->addWidget(allow);
    // The controller's own way of asking, the one a Zoom recording would use.
    QObject::connect(allow, &QPushButton::clicked, allow, [this] { app_->accessibilityTrust().promptForTrust(); });
    // Both inputs are read afresh on each call, so the same function serves either signal and does
    // not depend on which one changed last.
    auto showHint = [this, hintRow] {
        hintRow->setVisible(
            accessibilityHintShown(app_->settings().followZoomMute(), app_->permissions().accessibility()));
    };
    // Sets the starting state, before either value has changed. Without it the row would stay
    // visible until the first change, even with the permission granted.
    showHint();
    onChange(hintRow, settings.followZoomMute.changed(), showHint);
    onChange(hintRow, app_->permissions().accessibility.changed(), showHint);

    // Must come after the last section, because it adds the stretch that holds the sections at the
    // top.
    form->finish();
}

// The reads are asynchronous, so the pane appears at once with the rows it had before, and the
// pickers update when the answers come in.
void RecordingSettings::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    model_->shown();
}

}  // namespace murmelode
