/*
 * Adapts the static DriveSync::sync to the DriveCopying interface: makeDriveCopying hands out an
 * object whose only state is an executor, and sync passes that on with the cancellation token.
 */
#include "Control/DriveCopying.h"

#include "Control/DriveSync.h"

#include <utility>

namespace murmelode {

namespace {

class DriveSyncCopier final : public DriveCopying {
public:
    explicit DriveSyncCopier(std::shared_ptr<Executor> executor) : executor_(std::move(executor)) {}

    Task<void> sync(Recording recording, std::shared_ptr<AppSettings> settings,
                    CancellationToken cancellation) override {
        // DriveSync reads both now; the task it returns holds its own copies.
        return DriveSync::sync(recording, *settings, executor_ ? executor_ : mainExecutor(), std::move(cancellation));
    }

private:
    // May be null; sync then picks the main executor at each call.
    std::shared_ptr<Executor> executor_;
};

}  // namespace

std::shared_ptr<DriveCopying> makeDriveCopying(std::shared_ptr<Executor> executor) {
    return std::make_shared<DriveSyncCopier>(std::move(executor));
}

}  // namespace murmelode
