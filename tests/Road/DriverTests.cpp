/*
 * Tries the driver on the fixture window before longer tests rely on it: one test goes through
 * typing, pressing, reading and screenshots, the other provokes failures and checks their
 * messages. The set-up starts a fresh fixture process for each test on the desktop's session bus
 * and waits until its application appears in the accessibility registry. The tests then find nodes
 * by role and accessible name from that application node down.
 */
#include "App/ProgramHarness.h"
#include "support/QtTestApp.h"
#include "Road/AtspiDriver.h"
#include "Road/RoadSupport.h"

#include <QImage>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

using namespace murmelode::test;
namespace fs = std::filesystem;

namespace {

constexpr double startTimeout = 60;
constexpr double stepTimeout = 20;

// The driver on a window of the tests' own, where every part of it can be seen
// to work before a road depends on it.
class DriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        MURMELODE_REQUIRE_DISPLAY();
        auto& desktop = RoadDesktop::get();
        ASSERT_TRUE(desktop.problem.empty()) << desktop.problem;
        // Borrowed from the desktop, which keeps ownership; the fixture must not delete it.
        driver = desktop.driver.get();
        output = testOutputFolder();
        ProgramHome home;
        auto env = home.environment();
        env["DBUS_SESSION_BUS_ADDRESS"] = desktop.bus.address().toStdString();
        env.erase("AT_SPI_BUS_ADDRESS");
        env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
        window = std::make_unique<ProgramProcess>(MURMELODE_FIXTURE_WINDOW, env, output / "fixture.log");
        app = driver->waitForApplication(window->pid(), startTimeout);
    }

    AtspiDriver* driver = nullptr;
    fs::path output;
    std::unique_ptr<ProgramProcess> window;
    Node app;
};

TEST_F(DriverTest, TypesIntoAFieldPressesAButtonReadsALabelAndTakesAScreenshot) {
    Node field = driver->waitFor(app, ATSPI_ROLE_INVALID, "File name", stepTimeout);
    EXPECT_EQ(field.roleName(), "text");
    // The dashes, curly quotes and Hebrew letters take several bytes each in UTF-8, so a driver
    // that counted bytes as characters or mangled the encoding would fail the comparison.
    const std::string typed = "Q3 plan – “draft” שלום.txt";
    driver->type(field, typed);
    EXPECT_EQ(field.text(), typed);

    // "&&" in a button's text is one "&" in its accessible name.
    driver->press(app, ATSPI_ROLE_PUSH_BUTTON, "Copy & Show", stepTimeout);
    // A label's text is its accessible name.
    driver->waitFor(app, ATSPI_ROLE_LABEL, typed, stepTimeout);
    Node later = driver->waitFor(app, ATSPI_ROLE_PUSH_BUTTON, "Later", stepTimeout);
    // The fixture enables “Later” in the same click handler that fills the label, but after it, so
    // seeing the label does not yet prove the button enabled.
    waitFor([&] { return later.enabled(); }, stepTimeout, "“Later” to be enabled");

    auto shot = output / "fixture.png";
    screenshotWindow("Driver Fixture", shot);
    QImage image(QString::fromStdString(shot.string()));
    ASSERT_FALSE(image.isNull());
    // The size the fixture asks for in resize(), so the shot must hold the window alone, without
    // the screen around it.
    EXPECT_EQ(image.size(), QSize(320, 200));
    auto nodeShot = output / "field.png";
    screenshotNode(field, nodeShot);
    auto rect = field.extents();
    ASSERT_TRUE(rect.has_value());
    EXPECT_EQ(QImage(QString::fromStdString(nodeShot.string())).size(), QSize((*rect)[2], (*rect)[3]));

    driver->press(app, ATSPI_ROLE_PUSH_BUTTON, "Quit", stepTimeout);
    EXPECT_EQ(window->waitForExit(30), std::optional<int>(0)) << window->log();
}

TEST_F(DriverTest, EveryFailedWaitNamesWhatItWaitedFor) {
    auto failure = [](const std::function<void()>& step) {
        try {
            step();
        } catch (const RoadFailure& f) {
            return std::string(f.what());
        }
        // Returned as a text so that the find() checks below fail and print it when a step does
        // not throw.
        return std::string("no failure");
    };
    auto missing = failure([&] { driver->waitFor(app, ATSPI_ROLE_PUSH_BUTTON, "Export…", 0.5); });
    EXPECT_NE(missing.find("waited 0.5 s for a push button named “Export…”"), std::string::npos) << missing;
    // With what the tree held instead.
    EXPECT_NE(missing.find("push button “Copy & Show”"), std::string::npos) << missing;

    Node later = driver->waitFor(app, ATSPI_ROLE_PUSH_BUTTON, "Later", stepTimeout);
    auto disabled = failure([&] { driver->press(later, 0.5); });
    EXPECT_NE(disabled.find("push button “Later” to be enabled"), std::string::npos) << disabled;

    // “Later” is still disabled, and press() waits for enabled before it looks for the action, so
    // the made-up action is not what fails here; the enabled button below gets as far as that
    // check.
    auto noAction = failure([&] { driver->press(later, 0.5, "Explode"); });
    EXPECT_NE(noAction.find("to be enabled"), std::string::npos) << noAction;
    Node copy = driver->waitFor(app, ATSPI_ROLE_PUSH_BUTTON, "Copy & Show", stepTimeout);
    auto unknown = failure([&] { driver->press(copy, 1, "Explode"); });
    EXPECT_NE(unknown.find("has no action “Explode”"), std::string::npos) << unknown;

    auto noWindow = failure([&] { screenshotWindow("Library", output / "none.png"); });
    EXPECT_NE(noWindow.find("no mapped window titled “Library”"), std::string::npos) << noWindow;
    EXPECT_NE(noWindow.find("“Driver Fixture”"), std::string::npos) << noWindow;
    EXPECT_FALSE(fs::exists(output / "none.png"));

    auto noApp = failure([&] { driver->waitForApplication(window->pid() + 100000, 0.5); });
    EXPECT_NE(noApp.find("the application of process"), std::string::npos) << noApp;
}

}  // namespace
