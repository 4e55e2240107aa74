/*
 * Checks the helpers and the test double at the border between the views and the desktop, and the
 * colours and fonts of Style. isWebAddress and withExtension are plain functions run through
 * tables. FakeDialogs is checked itself because tests rely on how it answers: it uses up the
 * prepared answers in order, cancels afterwards and records what it was asked.
 */
#include "Views/Components/DesktopActions.h"
#include "Views/Components/Dialogs.h"
#include "Views/Components/Style.h"
#include "support/FakeDialogs.h"
#include "support/QtTestApp.h"

#include <gtest/gtest.h>

using namespace murmelode;

namespace {

TEST(DesktopActionsTest, OnlyWebAddressesAreOpened) {
    struct Case {
        const char* url;
        bool accepted;
    };
    const Case cases[] = {
        {"https://example.com/keys", true}, {"http://example.com", true},     {"HTTPS://example.com", true},
        {"file:///etc/passwd", false},      {"javascript:alert(1)", false},   {"example.com", false},
        {"", false},                        {"https://", false},              {"smb://server/share", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isWebAddress(c.url), c.accepted) << c.url;
}

TEST(DialogsTest, TheSavedFileGetsItsExtensionOnce) {
    struct Case {
        const char* chosen;
        const char* extension;
        const char* result;
    };
    // An extension that matches in any case is left as typed. A different one is kept and added
    // to, so Weekly.md saved as txt becomes Weekly.md.txt, and an empty extension adds nothing,
    // not even a dot.
    const Case cases[] = {
        {"/tmp/Weekly", "srt", "/tmp/Weekly.srt"},   {"/tmp/Weekly.srt", "srt", "/tmp/Weekly.srt"},
        {"/tmp/Weekly.SRT", "srt", "/tmp/Weekly.SRT"}, {"/tmp/Weekly.md", "txt", "/tmp/Weekly.md.txt"},
        {"/tmp/a.b", "", "/tmp/a.b"},
    };
    for (const auto& c : cases) EXPECT_EQ(withExtension(c.chosen, c.extension).string(), c.result) << c.chosen;
}

TEST(DialogsTest, TheFakeAnswersTheNextQuestionAndCancelsTheRest) {
    test::FakeDialogs dialogs;
    // One answer is prepared for two questions of each kind, so the second call of each shows the
    // cancelled result: false or no path.
    dialogs.confirmAnswers = {true};
    dialogs.saveAnswers = {std::filesystem::path("/tmp/x.txt")};
    EXPECT_TRUE(dialogs.confirm(nullptr, {"Delete?", "Gone for good.", "Delete"}));
    EXPECT_FALSE(dialogs.confirm(nullptr, {"Again?", "", "Delete"}));
    EXPECT_EQ(dialogs.saveFile(nullptr, {}), std::filesystem::path("/tmp/x.txt"));
    EXPECT_EQ(dialogs.saveFile(nullptr, {}), std::nullopt);
    EXPECT_EQ(dialogs.chooseFolder(nullptr, {}), std::nullopt);
    ASSERT_EQ(dialogs.confirmations.size(), 2u);
    EXPECT_EQ(dialogs.confirmations[0].title, "Delete?");
    // Both requests are recorded, including the one that was cancelled.
    EXPECT_EQ(dialogs.saveRequests.size(), 2u);
}

TEST(StyleTest, ColoursHaveALightAndADarkFormAndTheForegroundLevelsFade) {
    test::qtTestApp();
    EXPECT_EQ(Style::color(SystemColor::blue, Appearance::light), QColor(0, 122, 255));
    EXPECT_EQ(Style::color(SystemColor::blue, Appearance::dark), QColor(10, 132, 255));
    EXPECT_EQ(Style::color(SystemColor::primary, Appearance::dark).red(), 255);
    EXPECT_GT(Style::color(SystemColor::primary, Appearance::light).alpha(),
              Style::color(SystemColor::secondary, Appearance::light).alpha());
    EXPECT_GT(Style::color(SystemColor::tertiary, Appearance::light).alpha(),
              Style::color(SystemColor::quaternary, Appearance::light).alpha());
    // 255 times 0.15 is 38.25, stored as the whole alpha 38.
    EXPECT_EQ(Style::withOpacity(QColor(255, 0, 0), 0.15).alpha(), 38);
    // With an override set, color without an appearance argument returns the dark form. The
    // override is shared, so it is cleared before other tests can see it.
    Style::setAppearance(Appearance::dark);
    EXPECT_EQ(Style::color(SystemColor::red), QColor(255, 69, 58));
    Style::clearAppearanceOverride();
    EXPECT_GT(Style::pixelSize(TextStyle::title), Style::pixelSize(TextStyle::body));
    EXPECT_EQ(Style::font(TextStyle::caption2, QFont::Medium).weight(), QFont::Medium);
}

}  // namespace
