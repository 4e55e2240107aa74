#pragma once

#include "Views/Components/ViewServices.h"
#include "Views/Settings/TranscriptionPaneModel.h"

#include <QWidget>

#include <memory>

namespace murmelode {

// The Transcription pane: automatic transcription, the engine with its detail,
// the cloud account (API key in a password field, "Save", status, key page,
// model), the language with the on-device warning, and the speakers section.
// The selected engine's key and model load when shown and on each engine change.
// Object names: "autoTranscribeToggle", "enginePicker", "engineDetail",
// "accountSection", "apiKeyField", "saveKeyButton", "keyStatus" (text
// "keyStatusText"), "apiKeyPageLink", "modelField", "modelHint",
// "languagePicker", "languageWarning", "detectSpeakersToggle", "speakerNote",
// "labelMyVoiceToggle", "myNameField".
class TranscriptionSettings : public QWidget {
public:
    TranscriptionSettings(std::shared_ptr<AppSettings> settings, ViewServices services,
                          std::shared_ptr<Executor> executor = nullptr, QWidget* parent = nullptr);

    settings::TranscriptionPaneModel& model() { return *model_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    std::shared_ptr<AppSettings> settings_;
    ViewServices services_;
    std::shared_ptr<settings::TranscriptionPaneModel> model_;
};

}  // namespace murmelode
