#include "ViewsLibrary/LibraryWindowFixture.h"

#include <QAction>
#include <QMenu>
#include <QToolButton>

#include <gmock/gmock.h>

using namespace murmelode;
using namespace murmelode::test;

namespace {

QAction* exportAction(RecordingDetailView* detail, const char* name) {
    auto* button = detail->findChild<QToolButton*>(QStringLiteral("exportButton"));
    if (!button || !button->menu()) return nullptr;
    for (auto* action : button->menu()->actions())
        if (action->objectName() == QString::fromUtf8(name)) return action;
    return nullptr;
}

// The Save panel starts in Documents, then wherever the last export of this run
// went, across recordings and library windows; a cancelled or failed export
// leaves the start where it was.
TEST_F(LibraryWindowTest, TheExportPanelStartsInDocumentsThenInTheLastExportFolder) {
    auto first = add("First", 2, transcript({{std::nullopt, "Hello."}}));
    auto second = add("Second", 1, transcript({{std::nullopt, "Again."}}));
    const auto documents = settings->folders().documents;
    const auto chosen = dir / "exports" / "Q3";
    fs::create_directories(chosen);
    auto services = this->services();
    makeController();
    auto window = std::make_unique<LibraryWindow>(controller, selection, services, exec);
    window->show();
    selection.selected.set(first.id);
    run();  // the transcript is read off the main thread
    auto* action = exportAction(window->detailView(), "exportTextAction");
    ASSERT_NE(action, nullptr);
    action->trigger();  // cancelled
    ASSERT_EQ(dialogs->saveRequests.size(), 1u);
    EXPECT_EQ(dialogs->saveRequests[0].directory, documents);
    EXPECT_TRUE(dialogs->saveRequests[0].directory.is_absolute());

    // A failed write does not move the start.
    dialogs->saveAnswers.push_back(dir / "missing" / "First.txt");
    exportAction(window->detailView(), "exportTextAction")->trigger();
    ASSERT_EQ(dialogs->messages.size(), 1u);
    exportAction(window->detailView(), "exportMarkdownAction")->trigger();
    EXPECT_EQ(dialogs->saveRequests.back().directory, documents);

    dialogs->saveAnswers.push_back(chosen / "First.md");
    exportAction(window->detailView(), "exportMarkdownAction")->trigger();
    EXPECT_TRUE(fs::exists(chosen / "First.md"));

    // Another recording, then another library window over the same services.
    selection.selected.set(second.id);
    run();
    exportAction(window->detailView(), "exportSubtitlesAction")->trigger();
    EXPECT_EQ(dialogs->saveRequests.back().directory, chosen);
    window.reset();
    flushDeletes();
    auto again = std::make_unique<LibraryWindow>(controller, selection, services, exec);
    again->show();
    run();
    exportAction(again->detailView(), "exportTextAction")->trigger();
    EXPECT_EQ(dialogs->saveRequests.back().directory, chosen);
    EXPECT_EQ(dialogs->saveRequests.back().suggestedName, "Second.txt");
}

}  // namespace
