/*
 * Adapts a ZoomMuteObserver to the ZoomMuteSource interface: both calls go straight to the
 * observer, so the adapter keeps no mute state of its own, and its shared ownership keeps the
 * observer alive.
 */
#include "Control/ZoomMuteSource.h"

#include "Recording/ZoomMuteObserver.h"

namespace murmelode {

namespace {

class ObserverMuteSource final : public ZoomMuteSource {
public:
    explicit ObserverMuteSource(std::shared_ptr<ZoomMuteObserver> observer) : observer_(std::move(observer)) {}
    std::optional<bool> isMutedInZoom() override { return observer_->isMutedInZoom(); }
    void forgetEarlierAnswers() override { observer_->forgetEarlierAnswers(); }

private:
    std::shared_ptr<ZoomMuteObserver> observer_;
};

}  // namespace

std::shared_ptr<ZoomMuteSource> makeZoomMuteSource(std::shared_ptr<ZoomMuteObserver> observer) {
    return std::make_shared<ObserverMuteSource>(std::move(observer));
}

}  // namespace murmelode
