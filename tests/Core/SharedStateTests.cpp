/*
 * Checks small pieces of application-wide state: a selected library id, the current settings tab,
 * a stored window-opening callback and the version strings. The first two are observable values,
 * so their tests register an observer, set values and look at which calls arrive. Shared state
 * outlives a single test, so a test that changes it puts it back to empty before it ends.
 */
#include "Core/AppInfo.h"
#include "Core/LibrarySelection.h"
#include "Core/SettingsNavigation.h"
#include "Core/WindowOpener.h"

#include "BuildInfo.h"

#include <gtest/gtest.h>

#include <vector>

namespace murmelode {
namespace {

TEST(LibrarySelection, SharedInstanceNotifiesOnlyOnChange) {
    auto& selection = LibrarySelection::shared();
    EXPECT_EQ(&selection, &LibrarySelection::shared());
    EXPECT_EQ(selection.selected(), std::nullopt);

    std::vector<std::optional<Uuid>> seen;
    auto connection = selection.selected.observe([&] { seen.push_back(selection.selected()); });
    auto id = Uuid::generate();
    selection.selected.set(id);
    selection.selected.set(id);
    // Parsing the id's own text gives a separate but equal object, so this shows that change is
    // judged by value.
    selection.selected.set(*Uuid::parse(id.string()));
    selection.selected.set(std::nullopt);
    selection.selected.set(std::nullopt);
    // Five sets lead to two notifications: the first id and the first nullopt.
    EXPECT_EQ(seen, (std::vector<std::optional<Uuid>>{id, std::nullopt}));
}

TEST(SettingsNavigation, StartsOnGeneralAndNotifiesOnlyOnChange) {
    // A local instance takes the changes, which leaves the shared one on its starting tab.
    SettingsNavigation navigation;
    EXPECT_EQ(navigation.tab(), "general");
    EXPECT_EQ(SettingsNavigation::shared().tab(), "general");
    EXPECT_EQ(&SettingsNavigation::shared(), &SettingsNavigation::shared());

    int notified = 0;
    auto connection = navigation.tab.observe([&] { ++notified; });
    navigation.tab.set("general");
    EXPECT_EQ(notified, 0);
    navigation.tab.set("transcription");
    navigation.tab.set("transcription");
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(navigation.tab(), "transcription");
}

TEST(WindowOpener, StoredActionIsReplacedAndCalledWithTheIdentifier) {
    EXPECT_FALSE(WindowOpener::openWindow);
    std::vector<std::string> first, second;
    WindowOpener::openWindow = [&](const std::string& id) { first.push_back(id); };
    WindowOpener::openWindow("library");
    WindowOpener::openWindow = [&](const std::string& id) { second.push_back(id); };
    WindowOpener::openWindow("settings");
    EXPECT_EQ(first, (std::vector<std::string>{"library"}));
    EXPECT_EQ(second, (std::vector<std::string>{"settings"}));
    // The stored lambda refers to a local vector, so it must be dropped before that vector is
    // destroyed.
    WindowOpener::openWindow = nullptr;
}

TEST(AppInfo, VersionAndBuildFromTheBuild) {
    EXPECT_EQ(AppInfo::version(), MURMELODE_VERSION);
    EXPECT_EQ(AppInfo::build(), MURMELODE_BUILD);
    EXPECT_FALSE(AppInfo::version().empty());
    EXPECT_FALSE(AppInfo::build().empty());
}

}  // namespace
}  // namespace murmelode
