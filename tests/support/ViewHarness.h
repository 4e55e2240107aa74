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
#include "support/FakeMediaPlayer.h"
#include "support/QtTestApp.h"

#include <filesystem>
#include <map>
#include <memory>
#include <vector>

namespace murmelode::test {

class ViewTest : public ControllerTest {
protected:
    ViewTest() {
        qtTestApp();
        Style::setAnimationsEnabled(false);
    }
    ~ViewTest() override { Style::setAnimationsEnabled(true); }

    // Media players are fakes on the test clock that know the files in `media`.
    ViewServices services() {
        return ViewServices{desktop, dialogs, [this]() -> std::unique_ptr<MediaPlayer> {
                                auto player = std::make_unique<FakeMediaPlayer>(exec);
                                player->media = media;
                                players.push_back(player.get());
                                return player;
                            }};
    }

    std::shared_ptr<FakeDesktopActions> desktop = std::make_shared<FakeDesktopActions>();
    std::shared_ptr<FakeDialogs> dialogs = std::make_shared<FakeDialogs>();
    SettingsNavigation navigation;                  // starts at "general"
    LibrarySelection selection;                     // starts with nothing selected
    std::map<std::filesystem::path, double> media;  // lengths the fake players report
    // Every fake player made, in order; each lives as long as its detail view.
    std::vector<FakeMediaPlayer*> players;
};

}  // namespace murmelode::test
