#pragma once

#include "Async/Cancellation.h"
#include "Async/Executor.h"
#include "Async/Task.h"
#include "Core/AppSettings.h"
#include "Core/Recording.h"

#include <memory>

namespace murmelode {

// What the controller needs of Drive copying: DriveSync, or a fake in tests.
class DriveCopying {
public:
    virtual ~DriveCopying() = default;

    // Reads the settings and the record at the call; the task ends when the copy is
    // over and throws its error. Once `cancellation` fires the copy stops between two
    // pieces of a file and throws CancelledError; the file being copied keeps its
    // earlier copy.
    virtual Task<void> sync(Recording recording, std::shared_ptr<AppSettings> settings,
                            CancellationToken cancellation) = 0;
};

// DriveSync, copying on the worker pool and resuming on `executor` (none: the
// main executor).
std::shared_ptr<DriveCopying> makeDriveCopying(std::shared_ptr<Executor> executor = nullptr);

}  // namespace murmelode
