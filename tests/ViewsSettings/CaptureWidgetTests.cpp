// The Recording, Transcription and Google Drive panes, clicked as the user would.

#include "Core/AppSettings.h"
#include "Views/Settings/TranscriptionSettings.h"
#include "ViewsSettings/PaneHarness.h"
#include "support/SlowKeyring.h"

#include <QAccessible>
#include <QVBoxLayout>

#include <gmock/gmock.h>

#include <atomic>
#include <condition_variable>
#include <thread>

using namespace murmelode;
using namespace murmelode::test;
using ::testing::ElementsAre;
using Status = Permissions::Status;
using P = TranscriptionProvider;

namespace {

// The screens, microphones and tab are set here, before a test calls openWindow(), so the window
// is built with them in place. The screen and microphone pickers put a general row first, so a
// device's row is its place in these lists plus one: screen 102 is second in the list and sits at
// row 2.
class RecordingPaneWidgetTest : public SettingsWindowTest {
protected:
    RecordingPaneWidgetTest() {
        screens->answer = {{101, "Left", 1920, 1080}, {102, "Right", 1280, 1024}};
        microphones->answer = {{"alsa_input.usb-desk", "Desk Microphone"}, {"alsa_input.pci-builtin", "Built-in"}};
        navigation.tab.set("recording");
    }
};

TEST_F(RecordingPaneWidgetTest, ListsTheScreensAndMicrophonesWhenShown) {
    // With the default format the screen and frame rate rows are hidden, as the format test below
    // shows, so video is set before the window opens.
    settings->captureFormat.set(CaptureFormat::video);
    openWindow();
    EXPECT_THAT(rows("screenPicker"),
                ElementsAre("Automatic – the screen the pointer is on", "Left – 1920×1080", "Right – 1280×1024"));
    EXPECT_THAT(rows("frameRatePicker"),
                ElementsAre("10 fps – smallest files", "15 fps – recommended", "30 fps – smooth"));
    EXPECT_THAT(rows("microphonePicker"), ElementsAre("System default", "Desk Microphone", "Built-in"));
    // These are the rows for settings nobody has touched: the automatic screen, 15 fps and the
    // system's microphone.
    EXPECT_EQ(selected("screenPicker"), 0);
    EXPECT_EQ(selected("frameRatePicker"), 1);
    EXPECT_EQ(selected("microphonePicker"), 0);

    // What gets stored is the device's identifier, not its row or label: row 2 gives 102, and
    // microphone row 1 gives the "alsa_input" name below.
    choose("screenPicker", 2);
    EXPECT_EQ(settings->videoDisplayID(), 102);
    choose("microphonePicker", 1);
    EXPECT_EQ(settings->microphoneID(), "alsa_input.usb-desk");
    choose("frameRatePicker", 2);
    EXPECT_EQ(settings->videoFrameRate(), 30);
    choose("qualityPicker", 2);
    EXPECT_EQ(settings->audioQuality(), AudioQuality::lossless);

    // Shown again: the lists are read again.
    microphones->answer = {};
    // Leaving the tab and coming back is what makes the pane read its lists again. The run() after
    // it lets pending work finish before the rows are compared.
    QTest::mouseClick(window->tabButton("general"), Qt::LeftButton);
    QTest::mouseClick(window->tabButton("recording"), Qt::LeftButton);
    run();
    EXPECT_THAT(rows("microphonePicker"), ElementsAre("System default"));
    // An index of -1 is how QComboBox says that nothing is selected. The stored microphone stays,
    // so a device that is merely unplugged does not cost the user the choice.
    EXPECT_EQ(selected("microphonePicker"), -1) << "the chosen microphone is gone";
    EXPECT_EQ(settings->microphoneID(), "alsa_input.usb-desk");
}

// Display 7 is neither 101 nor 102, and 24 is none of the offered rates 10, 15 and 30. The pane
// must show such values as no selection, because falling back to some row could overwrite what the
// user had stored.
TEST_F(RecordingPaneWidgetTest, StoredValuesThatMatchNoRowSelectNothingAndStay) {
    settings->captureFormat.set(CaptureFormat::video);
    settings->videoDisplayID.set(7);
    settings->videoFrameRate.set(24);
    settings->microphoneID.set("alsa_input.unplugged");
    // Counted after the three values above are set, so a higher number at the end can only come
    // from opening the window.
    const int writesBefore = defaults->writes();
    openWindow();
    EXPECT_EQ(selected("screenPicker"), -1);
    EXPECT_EQ(selected("frameRatePicker"), -1);
    EXPECT_EQ(selected("microphonePicker"), -1);
    EXPECT_EQ(settings->videoDisplayID(), 7);
    EXPECT_EQ(settings->videoFrameRate(), 24);
    EXPECT_EQ(settings->microphoneID(), "alsa_input.unplugged");
    EXPECT_EQ(defaults->writes(), writesBefore) << "nothing was written back";

    // The screen comes back: its row is selected again.
    screens->answer.push_back({7, "Projector", 1024, 768});
    QTest::mouseClick(window->tabButton("general"), Qt::LeftButton);
    QTest::mouseClick(window->tabButton("recording"), Qt::LeftButton);
    run();
    // The rows are now Automatic, Left, Right and Projector, so display 7 is at row 3. The stored
    // value was kept while its screen was away, which is why it matches again without a new
    // choice.
    EXPECT_EQ(selected("screenPicker"), 3);
    // Only the user's choice writes.
    choose("frameRatePicker", 0);
    EXPECT_EQ(settings->videoFrameRate(), 10);
}

TEST_F(RecordingPaneWidgetTest, TheFormatShowsAndHidesTheVideoRowsWithoutChangingThem) {
    // Both values are stored while the format is still audio. They reappear as row 2 in their
    // pickers once video is chosen, 102 being the second screen and 30 the third rate.
    settings->videoDisplayID.set(102);
    settings->videoFrameRate.set(30);
    openWindow();
    EXPECT_FALSE(shown("screenRow"));
    EXPECT_FALSE(shown("frameRateRow"));
    EXPECT_THAT(rows("formatPicker"), ElementsAre("Audio only (.m4a)", "Audio + screen video (.mp4)"));
    choose("formatPicker", 1);
    EXPECT_EQ(settings->captureFormat(), CaptureFormat::video);
    EXPECT_TRUE(shown("screenRow"));
    EXPECT_TRUE(shown("frameRateRow"));
    EXPECT_EQ(selected("screenPicker"), 2);
    EXPECT_EQ(selected("frameRatePicker"), 2);
    // Going back to audio hides the rows but must not reset them, or switching the format back and
    // forth would lose the chosen screen and rate.
    choose("formatPicker", 0);
    EXPECT_FALSE(shown("screenRow"));
    EXPECT_FALSE(shown("frameRateRow"));
    EXPECT_EQ(settings->videoDisplayID(), 102);
    EXPECT_EQ(settings->videoFrameRate(), 30);
}

TEST_F(RecordingPaneWidgetTest, MicrophoneTogglesAndTheAccessibilityHint) {
    openWindow();
    // This toggle depends on the microphone toggle: it is disabled while the microphone is left
    // out, but keeps its check mark and its stored value.
    auto* follow = get<QCheckBox>("followZoomMuteToggle");
    EXPECT_TRUE(follow->isEnabled());
    EXPECT_TRUE(shown("accessibilityHint")) << "following Zoom's mute without accessibility";
    click("includeMicrophoneToggle");
    EXPECT_FALSE(settings->includeMicrophone());
    EXPECT_FALSE(follow->isEnabled());
    EXPECT_TRUE(follow->isChecked()) << "disabled, the stored value still shows";
    EXPECT_TRUE(settings->followZoomMute());
    // The hint depends on the follow setting and the accessibility status, not on whether the
    // microphone is included, so it is still there.
    EXPECT_TRUE(shown("accessibilityHint"));

    click("accessibilityAllowButton");
    EXPECT_EQ(accessibility->prompts, 1) << "through the controller's own prompt";

    // The pane follows the status in both directions while it is on screen, without being shown
    // again.
    permissions->accessibility.set(Status::granted);
    EXPECT_FALSE(shown("accessibilityHint"));
    permissions->accessibility.set(Status::denied);
    EXPECT_TRUE(shown("accessibilityHint"));
    // The microphone has to come back on first: the follow toggle is disabled without it, and a
    // click on a disabled box does nothing.
    click("includeMicrophoneToggle");
    click("followZoomMuteToggle");
    EXPECT_FALSE(settings->followZoomMute());
    // Accessibility is still denied here, so it is the switched-off follow setting that removes
    // the hint.
    EXPECT_FALSE(shown("accessibilityHint"));
}

// The pane over settings of its own, so the keyring can be slow.
class TranscriptionPaneWidgetTest : public SettingsWindowTest {
protected:
    // The member initialiser has already created keyring when this body runs, so the settings and
    // the test share one keyring. The service name "svc" has to match the one in putKey and
    // storedKey, or they would look at other entries than the settings do.
    TranscriptionPaneWidgetTest() {
        own = std::make_shared<AppSettings>(AppSettings::Collaborators{
            std::make_shared<MemoryDefaultsStore>(), keyring, UserFolders{dir / "home", dir / "Documents"}, "svc"});
    }
    // The order matters. A read that is still held is released first, then pending work is drained
    // while the pane exists. After that the pane goes, and a second drain takes care of whatever
    // its destruction left queued.
    ~TranscriptionPaneWidgetTest() override {
        keyring->release();
        exec->runUntilIdle();
        host.reset();
        exec->runUntilIdle();
    }
    // Adding the pane to the layout makes it a child of host, which owns it from then on; pane is
    // just a plain pointer to it. The closing run() lets the key read finish, so a test sees the
    // loaded key when this returns.
    void showPane() {
        host = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(host.get());
        pane = new TranscriptionSettings(own, services(), exec);
        pane->setObjectName(QStringLiteral("transcriptionPane"));
        layout->addWidget(pane);
        host->resize(620, 900);
        host->show();
        run();
    }
    // Puts the key straight into the keyring's items, past the settings and the pane, as if it had
    // been saved earlier.
    void putKey(P p, std::string key) { keyring->items.put("svc", AppSettings::apiKeyAccount(p), std::move(key)); }
    // Looks into the keyring itself, so a test checks what was really stored rather than what the
    // pane shows. No entry gives std::nullopt.
    std::optional<std::string> storedKey(P p) {
        return keyring->items.find("svc", AppSettings::apiKeyAccount(p)).value;
    }
    // Searches below host by object name and type. A name that is not found is reported as a
    // failure but does not stop the test; press and pick check the result themselves before they
    // use it.
    template <typename T>
    T* find(const char* name) {
        T* widget = host->findChild<T*>(QString::fromLatin1(name));
        if (!widget) ADD_FAILURE() << name;
        return widget;
    }
    // QTest sends the click straight to the widget, so the visibility check is what ensures that a
    // user could reach the button. ASSERT_TRUE leaves this helper alone, not the test that called
    // it.
    void press(const char* name) {
        auto* button = find<QAbstractButton>(name);
        ASSERT_TRUE(button && button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton);
        run();
    }
    // Opens the popup and clicks the middle of the row, so the combo box sees a user's choice;
    // setting the index from code would not emit activated. There is no run() here on purpose to
    // know about: a test can look at the pane before the keyring's answer has been delivered, and
    // must call run() itself to see the answer.
    void pick(const char* name, int row) {
        auto* box = find<QComboBox>(name);
        ASSERT_TRUE(box);
        box->showPopup();
        QAbstractItemView* view = box->view();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                          view->visualRect(view->model()->index(row, 0)).center());
        if (view->isVisible()) box->hidePopup();
    }
    QString fieldText(const char* name) { return find<QLineEdit>(name)->text(); }
    QString labelText(const char* name) { return find<QLabel>(name)->text(); }

    // Shared with the settings in own, so hold() and release() act on the very keyring that the
    // pane reads through.
    std::shared_ptr<SlowKeyring> keyring = std::make_shared<SlowKeyring>();
    std::shared_ptr<AppSettings> own;
    // Owns the pane and everything in it. The destructor resets it by hand, between its two
    // drains.
    std::unique_ptr<QWidget> host;
    TranscriptionSettings* pane = nullptr;
};

TEST_F(TranscriptionPaneWidgetTest, SwitchingProviderLoadsThatProvidersOwnKeyAndModel) {
    // The key, model and provider are in place before the pane is built, so what follows checks
    // the first load and not a later change.
    putKey(P::elevenLabs, "el-secret");
    own->setModel("scribe_v2", P::elevenLabs);
    own->provider.set(P::elevenLabs);
    showPane();
    auto* key = find<QLineEdit>("apiKeyField");
    EXPECT_EQ(key->echoMode(), QLineEdit::Password);
    EXPECT_EQ(key->text(), "el-secret");
    EXPECT_NE(key->displayText(), "el-secret") << "never shown in clear";
    EXPECT_EQ(labelText("keyStatusText"), "Key saved in your Mac's Keychain");
    EXPECT_EQ(fieldText("modelField"), "scribe_v2");
    // The text is the stored model and the placeholder is what an empty field shows for this
    // provider, so the two differ here.
    EXPECT_EQ(find<QLineEdit>("modelField")->placeholderText(), "scribe_v1");
    EXPECT_TRUE(find<QWidget>("accountSection")->isVisible());
    // A copy of the stored models, compared after the switch to show that merely displaying
    // another provider's model stores nothing.
    const auto models = own->models();

    pick("enginePicker", 4);  // Deepgram
    EXPECT_EQ(own->provider(), P::deepgram);
    // Checked before run(), so the old key must vanish at once with the switch. If it stayed until
    // the keyring answered, one provider's key would stand in another's field and could be saved
    // there.
    EXPECT_EQ(key->text(), "") << "nothing of ElevenLabs stays";
    run();
    // Now the answer for Deepgram has been handled too. It has no key, so the field stays empty
    // and the status says so.
    EXPECT_EQ(key->text(), "");
    EXPECT_EQ(labelText("keyStatusText"), "No key saved yet");
    EXPECT_EQ(fieldText("modelField"), "");
    EXPECT_EQ(find<QLineEdit>("modelField")->placeholderText(), "nova-3");
    EXPECT_EQ(key->placeholderText(), "Paste your Deepgram API key");
    EXPECT_EQ(own->models(), models) << "loading copies no model";
    EXPECT_EQ(storedKey(P::deepgram), std::nullopt) << "nor a key";

    // Typing a model stores it for Deepgram alone, as typed.
    find<QLineEdit>("modelField")->setFocus();
    QTest::keyClicks(find<QLineEdit>("modelField"), "nova-2 ");
    // The trailing blank is kept: a model is stored as typed, unlike a key, which is trimmed when
    // it is saved. The next line shows that the other provider's entry is untouched.
    EXPECT_EQ(own->models().at("deepgram"), "nova-2 ");
    EXPECT_EQ(own->models().at("elevenLabs"), "scribe_v2");

    // "Get an API key ↗" opens that provider's page.
    press("apiKeyPageLink");
    EXPECT_THAT(desktop->openedUrls, ElementsAre("https://console.deepgram.com/"));

    // Row 1 is ElevenLabs again. Its key and model come back unchanged, although a model was typed
    // for Deepgram in between.
    pick("enginePicker", 1);
    run();
    EXPECT_EQ(key->text(), "el-secret");
    EXPECT_EQ(fieldText("modelField"), "scribe_v2");

    // On-device: no account, the speaker toggle off with its note, the warning names the locale.
    pick("enginePicker", 0);
    run();
    EXPECT_FALSE(find<QWidget>("accountSection")->isVisible());
    EXPECT_FALSE(find<QCheckBox>("detectSpeakersToggle")->isEnabled());
    EXPECT_TRUE(find<QWidget>("speakerNote")->isVisible());
    ASSERT_TRUE(find<QWidget>("languageWarning")->isVisible());
    // The locale depends on the machine that runs the test, so the expected text is built from the
    // pane model's own answer.
    EXPECT_TRUE(labelText("languageWarning")
                    .contains(QString::fromStdString(
                        "(" + settings::TranscriptionPaneModel::resolvedLocaleIdentifier() + ")")));
    // Row 2 is Hebrew. With a language named, the system's locale no longer matters and the
    // warning goes.
    pick("languagePicker", 2);
    EXPECT_EQ(own->language(), TranscriptionLanguage::hebrew);
    EXPECT_FALSE(find<QWidget>("languageWarning")->isVisible());
}

TEST_F(TranscriptionPaneWidgetTest, ASlowKeyringAnswerForAnEarlierProviderIsIgnored) {
    putKey(P::elevenLabs, "el-secret");
    putKey(P::openAI, "oa-secret");
    own->provider.set(P::elevenLabs);
    // The hold has to be in place before the pane is shown, because showing it starts the read.
    // The hold is for ElevenLabs' account; OpenAI's stays free.
    keyring->hold(AppSettings::apiKeyAccount(P::elevenLabs));
    // Built by hand because showPane ends with run(). Here the provider has to change while the
    // first read is still waiting, before any run().
    host = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(host.get());
    pane = new TranscriptionSettings(own, services(), exec);
    layout->addWidget(pane);
    host->show();  // the read waits on the keyring
    // Records every text the field takes from here on. Looking at the final text alone would miss
    // a wrong key that shows for a moment and is then replaced.
    std::vector<std::string> shownKeys;
    QObject::connect(find<QLineEdit>("apiKeyField"), &QLineEdit::textChanged,
                     [&](const QString& t) { shownKeys.push_back(t.toStdString()); });
    pick("enginePicker", 3);  // OpenAI, while the keyring still thinks
    // The release comes from a second thread after about 20 ms, so the late answer can arrive
    // while run() is working on this one.
    std::thread answer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        keyring->release();
    });
    run();
    // After the join the release has certainly happened. The second run() then handles whatever
    // came in too late for the first, so the late answer has had its chance to reach the field.
    answer.join();
    run();
    EXPECT_EQ(fieldText("apiKeyField"), "oa-secret");
    EXPECT_EQ(labelText("keyStatusText"), "Key saved in your Mac's Keychain");
    EXPECT_THAT(shownKeys, ::testing::Not(::testing::Contains("el-secret")));
}

// Three kinds of field content behave differently: an empty field cannot be saved, a key with
// blanks around it is stored without them, and a field of blanks alone deletes the stored key.
TEST_F(TranscriptionPaneWidgetTest, SaveTrimsABlankKeyDeletesAndAnEmptyFieldCannotSave) {
    putKey(P::assemblyAI, "old-key");
    own->provider.set(P::assemblyAI);
    showPane();
    auto* save = find<QPushButton>("saveKeyButton");
    EXPECT_EQ(find<QLineEdit>("modelField")->placeholderText(), "Default");
    EXPECT_TRUE(save->isEnabled());

    find<QLineEdit>("apiKeyField")->setFocus();
    find<QLineEdit>("apiKeyField")->selectAll();
    QTest::keyClick(find<QLineEdit>("apiKeyField"), Qt::Key_Backspace);
    EXPECT_FALSE(save->isEnabled()) << "an empty field saves nothing";
    // Clearing the field is not a deletion. The old key stays until Save is pressed, and Save is
    // off while the field is empty.
    EXPECT_EQ(storedKey(P::assemblyAI), "old-key");

    QTest::keyClicks(find<QLineEdit>("apiKeyField"), "  new-key  ");
    press("saveKeyButton");
    EXPECT_EQ(storedKey(P::assemblyAI), "new-key");
    EXPECT_EQ(fieldText("apiKeyField"), "  new-key  ") << "the field keeps the text as typed";
    EXPECT_EQ(labelText("keyStatusText"), "Key saved in your Mac's Keychain");

    find<QLineEdit>("apiKeyField")->selectAll();
    QTest::keyClick(find<QLineEdit>("apiKeyField"), Qt::Key_Backspace);
    QTest::keyClicks(find<QLineEdit>("apiKeyField"), "   ");
    // Three blanks are not an empty field, so Save is on. Trimming them leaves nothing, and that
    // is what deletes the key.
    ASSERT_TRUE(save->isEnabled());
    press("saveKeyButton");
    EXPECT_EQ(storedKey(P::assemblyAI), std::nullopt) << "a blank key deletes the stored one";
    EXPECT_EQ(labelText("keyStatusText"), "No key saved yet");

    // Back on the tab: typed, unsaved text gives way to the stored key.
    QTest::keyClicks(find<QLineEdit>("apiKeyField"), "draft");
    // Hiding and showing the pane stands for leaving the tab and returning. The key was deleted
    // above, so the reloaded field is empty and the draft is gone.
    host->hide();
    host->show();
    run();
    EXPECT_EQ(fieldText("apiKeyField"), "");
}

// Screen readers and other assistive tools set a field's text without a key press.
TEST_F(TranscriptionPaneWidgetTest, TextThatAnAssistiveToolEntersCountsAsTyped) {
    own->provider.set(P::deepgram);
    showPane();
    run();
    // Replaces the whole text, from 0 to the character count, through the accessible interface and
    // without any key event. The assertions inside end the lambda, not the test.
    auto enter = [&](const char* field, const QString& text) {
        auto* accessible = QAccessible::queryAccessibleInterface(find<QLineEdit>(field));
        ASSERT_NE(accessible, nullptr);
        ASSERT_NE(accessible->editableTextInterface(), nullptr);
        accessible->editableTextInterface()->replaceText(0, accessible->textInterface()->characterCount(), text);
    };
    auto* save = find<QPushButton>("saveKeyButton");
    // Nothing is stored for this provider, so the field is empty and Save is off; the entry below
    // must turn it on just as typing would.
    EXPECT_FALSE(save->isEnabled());
    enter("apiKeyField", "dg-from-a-reader");
    EXPECT_TRUE(save->isEnabled());
    press("saveKeyButton");
    EXPECT_EQ(storedKey(P::deepgram), "dg-from-a-reader");
    EXPECT_EQ(labelText("keyStatusText"), "Key saved in your Mac's Keychain");
    enter("modelField", "nova-2");
    EXPECT_EQ(own->models().at("deepgram"), "nova-2");
    enter("myNameField", "Elinor");
    EXPECT_EQ(own->myName(), "Elinor");

    // What the pane shows by itself is not an entry: another provider's key loads
    // into the field and stays unsaved for this one.
    putKey(P::elevenLabs, "el-secret");
    // Row 1 is ElevenLabs and row 4 is Deepgram. Both loads change the field's text from code,
    // which must not be mistaken for an entry by the user.
    pick("enginePicker", 1);
    run();
    EXPECT_EQ(fieldText("apiKeyField"), "el-secret");
    EXPECT_EQ(storedKey(P::deepgram), "dg-from-a-reader");
    pick("enginePicker", 4);
    run();
    EXPECT_EQ(fieldText("apiKeyField"), "dg-from-a-reader");
}

TEST_F(TranscriptionPaneWidgetTest, TheNameFieldFollowsItsToggle) {
    showPane();
    EXPECT_TRUE(find<QWidget>("myNameField")->isVisible());
    EXPECT_EQ(fieldText("myNameField"), "Me");
    find<QLineEdit>("myNameField")->setFocus();
    // The cursor is behind the default "Me", so typing one "g" gives "Meg", stored without a Save
    // button.
    QTest::keyClicks(find<QLineEdit>("myNameField"), "g");
    EXPECT_EQ(own->myName(), "Meg");
    auto* toggle = find<QCheckBox>("labelMyVoiceToggle");
    // Clicks near the left edge, on the box itself. The middle of a wide check box can lie beyond
    // its label, where a click does not count.
    QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(8, toggle->height() / 2));
    EXPECT_FALSE(own->labelMyVoice());
    EXPECT_FALSE(find<QWidget>("myNameField")->isVisible());
    // The toggle hides the name but does not clear it.
    EXPECT_EQ(own->myName(), "Meg");
}

// Works on a home folder inside the test's own directory. Accounts are real directories under
// cloud, so the pane's search for Drive folders runs on the disk, and a test decides what it finds
// by what it creates before the window opens.
class DrivePaneWidgetTest : public SettingsWindowTest {
protected:
    DrivePaneWidgetTest() {
        cloud = dir / "home" / "Library" / "CloudStorage";
        navigation.tab.set("drive");
    }
    // Creates the account's folder with "My Drive" inside it and returns the inner one, which is
    // the folder the pane offers for copies.
    fs::path addAccount(const std::string& account) {
        fs::create_directories(cloud / account / "My Drive");
        return cloud / account / "My Drive";
    }
    fs::path cloud;
};

TEST_F(DrivePaneWidgetTest, NoDriveFolderFound) {
    makeController();
    settings->driveRootPath.set("");
    // Another service's folder in the same place must not be taken for a Drive account.
    fs::create_directories(cloud / "Dropbox");
    openWindow();
    EXPECT_TRUE(shown("driveNotFound"));
    EXPECT_FALSE(shown("driveFound"));
    EXPECT_FALSE(get<QPushButton>("driveCopyAllButton")->isEnabled());
    EXPECT_FALSE(shown("driveAccountRow"));
    EXPECT_EQ(text("driveCustomFolder"), "Using the detected Drive folder");
    EXPECT_FALSE(shown("driveResetButton"));
    EXPECT_EQ(get<QLineEdit>("driveSubfolderField")->placeholderText(), "Murmelode");

    click("driveDownloadLink");
    ASSERT_EQ(desktop->openedUrls.size(), 1u);
    // Just the scheme is checked, so the page itself may change without breaking the test.
    EXPECT_TRUE(desktop->openedUrls[0].starts_with("https://"));

    // Drive appears; "Check again" finds it.
    auto myDrive = addAccount("GoogleDrive-ada@example.com");
    EXPECT_TRUE(shown("driveNotFound")) << "no scan on its own";
    click("driveCheckAgainButton");
    EXPECT_TRUE(shown("driveFound"));
    EXPECT_TRUE(get<QPushButton>("driveCopyAllButton")->isEnabled());
}

TEST_F(DrivePaneWidgetTest, OneDriveFolderFound) {
    makeController();
    settings->driveRootPath.set("");
    addAccount("GoogleDrive-ada@example.com");
    openWindow();
    EXPECT_TRUE(shown("driveFound"));
    EXPECT_FALSE(shown("driveNotFound"));
    // The home folder is shortened to "~" for display; the setting below holds the full path.
    EXPECT_EQ(text("driveFoundPath"), "~/Library/CloudStorage/GoogleDrive-ada@example.com/My Drive");
    EXPECT_FALSE(shown("driveAccountRow"));
    EXPECT_TRUE(get<QPushButton>("driveCopyAllButton")->isEnabled());

    // A folder of the user's own choosing.
    const fs::path chosen = dir / "home" / "Shared";
    // The answer is queued before the click, because the dialog takes it while the click is being
    // handled.
    dialogs->folderAnswers.push_back(chosen);
    click("driveChooseFolderButton");
    ASSERT_EQ(dialogs->folderRequests.size(), 1u);
    EXPECT_EQ(dialogs->folderRequests[0].prompt, "Use This Folder");
    // The dialog opens at the folder in use, which is the detected one since none has been chosen
    // yet.
    EXPECT_EQ(dialogs->folderRequests[0].start, cloud / "GoogleDrive-ada@example.com" / "My Drive");
    EXPECT_EQ(settings->driveRootPath(), chosen.string());
    EXPECT_EQ(text("driveCustomFolder"), "Custom: ~/Shared");
    EXPECT_EQ(text("driveFoundPath"), "~/Shared");
    click("driveResetButton");
    EXPECT_EQ(settings->driveRootPath(), "");
    EXPECT_FALSE(shown("driveResetButton"));
    EXPECT_EQ(text("driveFoundPath"), "~/Library/CloudStorage/GoogleDrive-ada@example.com/My Drive");

    // The typed text goes behind the "Murmelode" already in the field, which gives
    // "Murmelode/Meetings".
    type("driveSubfolderField", "/Meetings");
    EXPECT_EQ(settings->driveSubfolder(), "Murmelode/Meetings");
    click("driveIncludeMediaToggle");
    EXPECT_FALSE(settings->driveIncludeMedia());
    click("driveSyncToggle");
    EXPECT_TRUE(settings->driveSyncEnabled());
}

TEST_F(DrivePaneWidgetTest, TwoDriveFoldersOfferTheAccountPicker) {
    makeController();
    settings->driveRootPath.set("");
    addAccount("GoogleDrive-ada@example.com");
    addAccount("GoogleDrive-bob@example.com");
    openWindow();
    ASSERT_TRUE(shown("driveAccountRow"));
    auto found = rows("driveAccountPicker");
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0], "First account found");
    // The order of the two accounts is left open, so the rows are searched for both names and
    // later checks use found[2], whichever account that is.
    EXPECT_THAT(found, ::testing::Contains("GoogleDrive-ada@example.com"));
    EXPECT_THAT(found, ::testing::Contains("GoogleDrive-bob@example.com"));
    EXPECT_EQ(selected("driveAccountPicker"), 0);

    // The row shows the account's folder name, but the full path down to "My Drive" is stored. A
    // picked account therefore counts as a custom folder, with the Reset button shown.
    choose("driveAccountPicker", 2);
    const std::string second = settings->driveRootPath();
    EXPECT_TRUE(second.ends_with(found[2] + "/My Drive")) << second;
    EXPECT_EQ(text("driveCustomFolder").toStdString(), "Custom: ~/Library/CloudStorage/" + found[2] + "/My Drive");
    EXPECT_TRUE(shown("driveResetButton"));

    settings->driveRootPath.set((dir / "Elsewhere").string());
    EXPECT_EQ(selected("driveAccountPicker"), -1) << "a folder that is none of them";
    click("driveResetButton");
    // After the reset no account is picked by name, so the picker returns to "First account
    // found".
    EXPECT_EQ(selected("driveAccountPicker"), 0);
}

TEST_F(DrivePaneWidgetTest, CopyAllPressedTwiceRunsOnePass) {
    drive = fakeDrive;
    // With hold set, a copy stays unfinished until openAll() lets it through, which keeps the
    // first pass running while the second click arrives.
    fakeDrive->hold = true;
    writeReadyRecord("First", std::chrono::system_clock::from_time_t(startTime));
    writeReadyRecord("Second", std::chrono::system_clock::from_time_t(startTime - 60));
    openWindow();  // the harness's own Drive folder is set
    ASSERT_TRUE(get<QPushButton>("driveCopyAllButton")->isEnabled());
    click("driveCopyAllButton");
    click("driveCopyAllButton");
    // The gate is opened twice with a run() in between, so a copy that starts only after the first
    // has ended gets through as well.
    fakeDrive->openAll();
    run();
    fakeDrive->openAll();
    run();
    EXPECT_EQ(fakeDrive->calls.size(), 2u) << "one pass over the two recordings";
    // The third click comes after the pass has ended. It adds one call for each of the two
    // recordings, so the count goes from 2 to 4.
    click("driveCopyAllButton");
    fakeDrive->openAll();
    run();
    fakeDrive->openAll();
    run();
    EXPECT_EQ(fakeDrive->calls.size(), 4u) << "once the pass is over, another may start";
}

}  // namespace
