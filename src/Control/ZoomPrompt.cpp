#include "Control/ZoomPrompt.h"

namespace murmelode {

std::shared_ptr<ZoomPrompt> ZoomPrompt::create(std::shared_ptr<ZoomPromptPresenter> presenter,
                                               std::shared_ptr<Executor> executor) {
    return std::make_shared<ZoomPrompt>(Token{}, std::move(presenter), std::move(executor));
}

ZoomPrompt::ZoomPrompt(Token, std::shared_ptr<ZoomPromptPresenter> presenter, std::shared_ptr<Executor> executor)
    : presenter_(std::move(presenter)), executor_(std::move(executor)) {}

ZoomPrompt::~ZoomPrompt() {
    dismissTimer_.cancel();
    if (panel_) panel_->close();
}

void ZoomPrompt::show(std::function<void()> onRecord) {
    dismiss();

    std::weak_ptr<ZoomPrompt> weak = weak_from_this();
    auto record = [weak, onRecord] {
        // Copies first: dismissing destroys the panel that holds this action.
        auto action = onRecord;
        if (auto self = weak.lock()) self->dismiss();
        if (action) action();
    };
    auto notNow = [weak] {
        if (auto self = weak.lock()) self->dismiss();
    };
    panel_ = presenter_->present(std::move(record), std::move(notNow));

    // A cancelled timer never fires, and show() cancels the previous one before
    // starting its own, so an older timer never takes away a newer panel.
    dismissTimer_ = executor_->postAfter(autoDismissDelay, [weak] {
        if (auto self = weak.lock()) self->dismiss();
    });
}

void ZoomPrompt::dismiss() {
    dismissTimer_.cancel();
    if (auto panel = std::move(panel_)) {
        panel_ = nullptr;
        panel->close();
    }
}

}  // namespace murmelode
