#pragma once

namespace murmelode {

// Qt's raster painter splits each large fill among the threads of the global
// thread pool and waits for them. A thread the pool has yet to make starts behind
// every busy process on a loaded machine, so a window froze for tens of
// milliseconds at such a paint; and the pool retires idle threads after 30 s, so
// that came back at the first paint after each pause. This makes the pool's
// threads once, from a worker, and keeps them. Main thread, with the application
// made; returns at once.
void keepPaintThreadsReady();

}  // namespace murmelode
