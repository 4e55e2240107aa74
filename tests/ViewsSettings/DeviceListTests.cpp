/*
 * Runs the recording pane's device lists against a real X11 display and a real PulseAudio server
 * instead of fakes. Two tests drive RecordingPaneModel directly: they create it with one list,
 * call shown(), drain the ManualExecutor, then read the entries and the picker rows built from
 * them. The last test takes the same path through the RecordingSettings widget and reads its combo
 * boxes. When a service's environment variable is unset a test skips, or fails if
 * MURMELODE_TEST_SERVICES is 1.
 */
#include "Views/Settings/RecordingDecisions.h"
#include "Views/Settings/RecordingPaneModel.h"
#include "Views/Settings/RecordingSettings.h"
#include "support/ViewHarness.h"

#include <QComboBox>

#include "Async/ManualExecutor.h"
#include "Platform/Linux/LinuxDeviceLists.h"
#include "Platform/Linux/PulseMicrophone.h"
#include "Platform/Linux/X11Displays.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <string>

using namespace murmelode;
using namespace murmelode::settings;
using ::testing::Contains;
using ::testing::Field;
using ::testing::Not;

namespace {

// An empty value counts as unset, so DISPLAY="" skips a test just as a missing DISPLAY does.
bool envIsSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// Skips without the service, unless the run promises every service.
#define REQUIRE_SERVICE(variable)                                               \
    do {                                                                        \
        if (!envIsSet(variable)) {                                              \
            const char* all = std::getenv("MURMELODE_TEST_SERVICES");           \
            if (all && std::string(all) == "1") FAIL() << variable " is unset"; \
            GTEST_SKIP() << variable " is unset";                               \
        }                                                                       \
    } while (0)

// scripts/services starts Xvfb with one 1280×800 screen, which RandR names "screen".
TEST(DeviceLists, TheScreenListShowsTheTestDisplayWithItsSize) {
    // FAIL and GTEST_SKIP return from the function they stand in. That is why the check is a
    // macro: inside a helper function they would leave only the helper, and the test would go on
    // without its service.
    REQUIRE_SERVICE("DISPLAY");
    auto exec = std::make_shared<ManualExecutor>();
    auto model = RecordingPaneModel::create(std::make_shared<X11ScreenList>(), nullptr, exec);
    model->shown();
    ASSERT_TRUE(exec->runUntilIdle());
    // An ASSERT, because front() on an empty list is undefined behaviour.
    ASSERT_EQ(model->screens().size(), 1u);
    const auto& screen = model->screens().front();
    EXPECT_EQ(screen.name, "screen");
    EXPECT_EQ(screen.width, 1280);
    EXPECT_EQ(screen.height, 800);
    EXPECT_EQ(screen.displayID, X11Displays::displayID("screen")) << "the identifier the capture films by";
    auto rows = screenRows(model->screens());
    // One screen gives two rows: row 0 is the automatic choice, so screen n sits in row n + 1.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].label, "screen – 1280×800");
    EXPECT_EQ(rows[1].value, static_cast<std::int64_t>(screen.displayID));

    // No display: an empty list, not an error on the main thread.
    auto none = RecordingPaneModel::create(std::make_shared<X11ScreenList>(":97531"), nullptr, exec);
    none->shown();
    ASSERT_TRUE(exec->runUntilIdle());
    EXPECT_TRUE(none->screens().empty());
}

// scripts/services loads two null sinks (their monitors are no microphones) and
// the remapped source "virtmic" described as "VirtualMic".
TEST(DeviceLists, TheMicrophoneListShowsTheTestSourcesAndNoMonitor) {
    REQUIRE_SERVICE("MURMELODE_TEST_PULSE");
    auto exec = std::make_shared<ManualExecutor>();
    auto list = std::make_shared<PulseMicrophoneList>(std::make_shared<PulseMicrophone>());
    auto model = RecordingPaneModel::create(nullptr, list, exec);
    model->shown();
    ASSERT_TRUE(exec->runUntilIdle());
    const auto& microphones = model->microphones();
    // Contains leaves room for other sources on the server. It also proves the list is not empty,
    // without which the loop below would pass with nothing to check.
    EXPECT_THAT(microphones, Contains(MicrophoneListEntry{"virtmic", "VirtualMic"}));
    for (const auto& m : microphones) {
        SCOPED_TRACE(m.id);
        EXPECT_FALSE(m.id.ends_with(".monitor"));
    }
    EXPECT_THAT(microphones, Not(Contains(Field(&MicrophoneListEntry::id, "spk.monitor"))));
    auto rows = microphoneRows(microphones);
    EXPECT_EQ(rows.front().label, "System default");
    EXPECT_EQ(rows.size(), microphones.size() + 1);
}

}  // namespace

namespace {

using PaneOverRealLists = murmelode::test::ViewTest;

// The Recording pane over the program's own lists: the pickers show the test
// display and the test sources once the pane is shown.
TEST_F(PaneOverRealLists, TheRecordingPanesPickersShowTheDesktopsDevices) {
    REQUIRE_SERVICE("DISPLAY");
    REQUIRE_SERVICE("MURMELODE_TEST_PULSE");
    makeController();
    // Set before the pane is built, so the pane is in video format from its first showing.
    settings->captureFormat.set(CaptureFormat::video);
    RecordingSettings pane(controller, std::make_shared<X11ScreenList>(),
                           std::make_shared<PulseMicrophoneList>(std::make_shared<PulseMicrophone>()), exec);
    pane.show();
    ASSERT_TRUE(exec->runUntilIdle());
    // A picker that is not found gives an empty vector, so the checks below fail with a readable
    // mismatch instead of dereferencing null.
    auto items = [&](const char* name) {
        std::vector<std::string> out;
        auto* box = pane.findChild<QComboBox*>(QString::fromLatin1(name));
        if (box)
            for (int i = 0; i < box->count(); ++i) out.push_back(box->itemText(i).toStdString());
        return out;
    };
    EXPECT_THAT(items("screenPicker"),
                ::testing::ElementsAre("Automatic – the screen the pointer is on", "screen – 1280×800"));
    auto microphones = items("microphonePicker");
    ASSERT_FALSE(microphones.empty());
    EXPECT_EQ(microphones.front(), "System default");
    EXPECT_THAT(microphones, Contains("VirtualMic"));
    // The picker shows descriptions, not identifiers, so the ".monitor" suffix cannot be tested
    // here; PulseAudio describes a sink's monitor as "Monitor of" the sink.
    for (const auto& label : microphones) EXPECT_EQ(label.find("Monitor of"), std::string::npos) << label;
}

}  // namespace
