#pragma once

#include "Async/Executor.h"
#include "Async/Task.h"
#include "Core/Recording.h"
#include "Core/Transcript.h"
#include "Views/Components/DesktopActions.h"
#include "Views/Components/Dialogs.h"
#include "Views/Library/MediaPlayer.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace murmelode {

// Qt Multimedia when it can play here (Views/Library/QtMediaPlayer.cpp).
std::unique_ptr<MediaPlayer> makeMediaPlayer();

// The platform seams every window is built with. The program passes the Linux
// backends (linuxViewServices()); tests pass fakes (FakeDesktopActions,
// FakeDialogs in tests/support). Add a seam here when a window needs one.
struct ViewServices {
    std::shared_ptr<DesktopActions> desktop;
    std::shared_ptr<Dialogs> dialogs;
    // A new media player for each shown recording; none: makeMediaPlayer().
    std::function<std::unique_ptr<MediaPlayer>()> mediaPlayers;
    // The folder of the last export in this run, shared by every window built from
    // these services; empty until the first export. Never stored.
    std::shared_ptr<std::filesystem::path> lastExportFolder = std::make_shared<std::filesystem::path>();
    // Reads a recording's "transcript.json" for the detail view, resuming on the
    // given executor; none: RecordingStore::loadTranscript on the worker pool.
    std::function<Task<std::optional<Transcript>>(std::shared_ptr<Executor>, Recording)> transcripts;
};

inline ViewServices linuxViewServices() {
    return ViewServices{makeLinuxDesktopActions(), makeQtDialogs(), makeMediaPlayer};
}

}  // namespace murmelode
