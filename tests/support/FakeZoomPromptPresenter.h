/*
 * Stands in for on-screen prompts with records that outlive them. Presenting creates one record,
 * shared between the test's list and the returned panel; the test triggers its callbacks, and the
 * panel writes back when it is closed or destroyed.
 */
#pragma once

#include "Control/ZoomPromptPresenter.h"

#include <functional>
#include <memory>
#include <vector>

namespace murmelode::test {

// Panels "on screen" as records the test can click.
class FakeZoomPromptPresenter final : public ZoomPromptPresenter {
public:
    struct Record {
        std::function<void()> onRecord;
        std::function<void()> onDismiss;
        bool closed = false;
        bool destroyed = false;
    };

    // Closed panels stay in the list, so indexes remain stable and last() may return one that is
    // no longer visible.
    std::vector<std::shared_ptr<Record>> panels;

    std::unique_ptr<ZoomPromptPanel> present(std::function<void()> onRecord, std::function<void()> onDismiss) override {
        auto record = std::make_shared<Record>();
        record->onRecord = std::move(onRecord);
        record->onDismiss = std::move(onDismiss);
        panels.push_back(record);
        return std::make_unique<Panel>(record);
    }

    std::size_t visibleCount() const {
        std::size_t n = 0;
        for (const auto& p : panels)
            if (!p->closed) ++n;
        return n;
    }
    std::shared_ptr<Record> last() const { return panels.empty() ? nullptr : panels.back(); }

    // The buttons run copies, as a real panel must.
    static void clickRecord(const std::shared_ptr<Record>& panel) {
        // The copy keeps the running function alive even if the action replaces the callback in
        // the record.
        auto action = panel->onRecord;
        action();
    }
    static void clickNotNow(const std::shared_ptr<Record>& panel) {
        auto action = panel->onDismiss;
        action();
    }

private:
    class Panel final : public ZoomPromptPanel {
    public:
        explicit Panel(std::shared_ptr<Record> record) : record_(std::move(record)) {}
        ~Panel() override {
            // Destruction counts as closing, while close() leaves destroyed false, so a test can
            // tell the two apart.
            record_->closed = true;
            record_->destroyed = true;
        }
        void close() override { record_->closed = true; }

    private:
        std::shared_ptr<Record> record_;
    };
};

}  // namespace murmelode::test
