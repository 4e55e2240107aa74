// Pictures of every settings pane, to be looked at: written into the build folder.

#include "Core/AppSettings.h"
#include "ViewsSettings/PaneHarness.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QScrollArea>

#include <gtest/gtest.h>

using namespace murmelode;
using namespace murmelode::test;
using Status = Permissions::Status;

namespace {

// The pictures should not depend on the machine, so the appearance, the screens and the microphone
// are all given here. The constructor runs before a test body calls makeController(), so the
// controller finds these answers from its first question on.
class PaneScreenshots : public SettingsWindowTest {
protected:
    PaneScreenshots() {
        Style::setAppearance(Appearance::light);
        screens->answer = {{101, "DP-1", 2560, 1440}, {102, "HDMI-1", 1920, 1080}};
        microphones->answer = {{"alsa_input.usb-desk", "Desk Microphone"}};
    }
    // The appearance is set through a static call and would outlive the fixture, so later tests in
    // the same process would be drawn light as well.
    ~PaneScreenshots() override { Style::clearAppearanceOverride(); }

    // With `all` false the result is a mix, not a plain refusal: microphone granted, notifications
    // denied, the other three not asked yet. One picture then shows all three states. The two
    // exceptions must follow the loop, which would overwrite them.
    void grant(bool all) {
        for (auto* s : {&permissions->microphone, &permissions->screenRecording, &permissions->accessibility,
                        &permissions->speechRecognition, &permissions->notifications})
            s->set(all ? Status::granted : Status::notAsked);
        if (!all) permissions->microphone.set(Status::granted);
        if (!all) permissions->notifications.set(Status::denied);
    }

    // The whole pane (taller than the window where it scrolls) and the window.
    void shoot(const char* tab, const std::string& name) {
        showTab(tab);
        QTest::qWait(20);  // pending layout requests
        QWidget* pane = window->pane(tab);
        // A failed ASSERT leaves only shoot(), so the test still goes on to its remaining
        // pictures.
        ASSERT_TRUE(pane);
        // QImage::save creates no folders, so the target must exist before the first picture is
        // written.
        QDir().mkpath(QStringLiteral(MURMELODE_SCREENSHOT_DIR));
        const QString dirPath = QStringLiteral(MURMELODE_SCREENSHOT_DIR "/");
        // Takes the larger of the two heights: a pane 500 high whose hint is 900 is grabbed at
        // 900, and one already taller than its hint is not cut.
        const int height = std::max(pane->height(), pane->sizeHint().height());
        pane->resize(pane->width(), height);
        QImage image = pane->grab().toImage();
        ASSERT_FALSE(image.isNull());
        EXPECT_TRUE(image.save(dirPath + QString::fromStdString("settings-" + name + ".png")));
        EXPECT_TRUE(
            window->grab().toImage().save(dirPath + QString::fromStdString("settings-window-" + name + ".png")));
    }
};

TEST_F(PaneScreenshots, GeneralPermissionsAndAbout) {
    makeController();
    grant(false);
    shoot("general", "general-missing");
    shoot("permissions", "permissions-missing");
    grant(true);
    shoot("general", "general-granted");
    shoot("permissions", "permissions-granted");
    shoot("about", "about");
}

TEST_F(PaneScreenshots, RecordingTranscriptionAndDrive) {
    makeController();
    settings->captureFormat.set(CaptureFormat::video);
    settings->provider.set(TranscriptionProvider::elevenLabs);
    settings->setAPIKey("sk-example-key", TranscriptionProvider::elevenLabs);
    shoot("recording", "recording-video");
    shoot("transcription", "transcription-cloud");
    // A save the keyring refused: the reason in place of the status, the key still typed.
    secrets->answerWith(SecretOutcome::locked());
    showTab("transcription");
    type("apiKeyField", QStringLiteral("-more"));
    click("saveKeyButton");
    // Only the save is refused; whatever asks the store from here on gets a normal answer again.
    secrets->answerWith(SecretOutcome::done());
    shoot("transcription", "transcription-key-not-saved");
    settings->provider.set(TranscriptionProvider::apple);
    shoot("transcription", "transcription-ondevice");
    settings->driveRootPath.set("");
    shoot("drive", "drive-notfound");
    std::filesystem::create_directories(dir / "home" / "Library" / "CloudStorage" / "GoogleDrive-ada@example.com" /
                                        "My Drive");
    std::filesystem::create_directories(dir / "home" / "Library" / "CloudStorage" / "GoogleDrive-bob@example.com" /
                                        "My Drive");
    // The folders appear after the not-found picture, while the pane is already open, so it has to
    // be told to look again.
    click("driveCheckAgainButton");
    shoot("drive", "drive-found");
}

}  // namespace
