#pragma once

namespace murmelode {

// Whether Qt Multimedia can play here: its GStreamer backend needs the "playbin"
// element, and constructing a QMediaPlayer without it crashes. Ask before making
// a player; the answer is found once per process. Main thread.
bool mediaPlaybackAvailable();

}  // namespace murmelode
