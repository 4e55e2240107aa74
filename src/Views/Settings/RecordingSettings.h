#pragma once

#include "Views/Settings/RecordingDecisions.h"
#include "Views/Settings/RecordingPaneModel.h"
#include "Views/Settings/SettingsForm.h"

#include <QWidget>

#include <cstdint>
#include <memory>

namespace murmelode {

class AppController;

// The Recording pane: format, screen and frame rate (video only), audio quality,
// microphone, and the two microphone toggles with the accessibility hint. The
// screens and microphones are read off the main thread each time it is shown.
// Object names: "formatPicker", "screenPicker", "frameRatePicker",
// "qualityPicker", "microphonePicker", "includeMicrophoneToggle",
// "followZoomMuteToggle", "accessibilityHint", "accessibilityAllowButton";
// rows "screenRow", "frameRateRow".
class RecordingSettings : public QWidget {
public:
    RecordingSettings(std::shared_ptr<AppController> app, std::shared_ptr<ScreenList> screens,
                      std::shared_ptr<MicrophoneList> microphones, std::shared_ptr<Executor> executor = nullptr,
                      QWidget* parent = nullptr);

    settings::RecordingPaneModel& model() { return *model_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::shared_ptr<AppController> app_;
    std::shared_ptr<settings::RecordingPaneModel> model_;
    std::shared_ptr<settings::PickerBinding<std::int64_t>> screens_;
    std::shared_ptr<settings::PickerBinding<std::string>> microphones_;
};

}  // namespace murmelode
