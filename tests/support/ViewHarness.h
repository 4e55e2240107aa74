#pragma once

// Window tests: the controller harness (real settings, store and controller over
// fakes, in virtual time), an offscreen QApplication, the fake desktop and
// dialog seams, animations off, and a selection and navigation of the test's own.
//
//     class MyPaneTest : public test::ViewTest {};
//     TEST_F(MyPaneTest, ...) { makeController(); MyPane pane(controller, services()); ... }

#include "Core/LibrarySelection.h"
#include "Core/SettingsNavigation.h"
#include "Views/Components/Style.h"
#include "Views/Components/ViewServices.h"
#include "support/ControllerHarness.h"
#include "support/FakeDesktopActions.h"
#include "support/FakeDialogs.h"
#include "support/QtTestApp.h"

#include <memory>

namespace murmelode::test {

class ViewTest : public ControllerTest {
protected:
    ViewTest() {
        qtTestApp();
        Style::setAnimationsEnabled(false);
    }
    ~ViewTest() override { Style::setAnimationsEnabled(true); }

    ViewServices services() { return ViewServices{desktop, dialogs}; }

    std::shared_ptr<FakeDesktopActions> desktop = std::make_shared<FakeDesktopActions>();
    std::shared_ptr<FakeDialogs> dialogs = std::make_shared<FakeDialogs>();
    SettingsNavigation navigation;  // starts at "general"
    LibrarySelection selection;     // starts with nothing selected
};

}  // namespace murmelode::test
