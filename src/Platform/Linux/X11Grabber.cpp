/*
 * Films a monitor or a single window and hands scaled frames to the caller's handlers. The
 * constructor connects and settles the target on the caller's thread; startCapture then starts a
 * worker that uses the connection until stopCapture has joined it. On a tick the worker reads an
 * image, blacks out windows if the filter asks for it, draws the pointer, scales the picture and
 * calls onSample. The mutex covers the start and stop handshake and the handler calls; the
 * connection, segment, pixmap and mask need no lock, as one thread at a time uses them. A grabber
 * runs once: started is never set back.
 */
#include "Platform/Linux/X11Grabber.h"

#include "Core/Log.h"
#include "Platform/Linux/FrameScaler.h"
#include "Platform/Linux/ScreenImageOps.h"
#include "Platform/Linux/X11Displays.h"
#include "Platform/Linux/X11WindowList.h"
#include "Platform/Linux/XcbConnection.h"
#include "Recording/FramePool.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/composite.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <set>
#include <thread>

namespace murmelode {

namespace {

using Clock = std::chrono::steady_clock;

// A shared memory segment the X server writes images into.
class ShmSegment {
public:
    // A System V segment outlives its process unless it is removed, and the destructor does not
    // run when a constructor throws, so each failure path here undoes by hand what was done before
    // it.
    ShmSegment(XcbConnection& connection, std::size_t size) : connection_(connection), size_(size) {
        id_ = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (id_ < 0) throw std::runtime_error("Could not create shared memory for screen images.");
        address_ = shmat(id_, nullptr, 0);
        if (address_ == reinterpret_cast<void*>(-1)) {
            shmctl(id_, IPC_RMID, nullptr);
            throw std::runtime_error("Could not map shared memory for screen images.");
        }
        segment_ = xcb_generate_id(connection.get());
        try {
            // The checked attach waits for the server's answer. Without that wait the id could be
            // removed before the server has attached, and the attach would then fail.
            connection.check(xcb_shm_attach_checked(connection.get(), segment_, static_cast<std::uint32_t>(id_), 0),
                             connection.deadline());
        } catch (...) {
            shmdt(address_);
            shmctl(id_, IPC_RMID, nullptr);
            throw;
        }
        // Removed once both sides are attached: it goes away with the last of them.
        shmctl(id_, IPC_RMID, nullptr);
    }
    ~ShmSegment() {
        // On a broken connection there is nobody to tell; the local mapping is still undone below.
        if (!connection_.hasError()) {
            xcb_shm_detach(connection_.get(), segment_);
            xcb_flush(connection_.get());
        }
        shmdt(address_);
    }
    ShmSegment(const ShmSegment&) = delete;
    ShmSegment& operator=(const ShmSegment&) = delete;

    xcb_shm_seg_t segment() const { return segment_; }
    std::uint8_t* data() const { return static_cast<std::uint8_t*>(address_); }
    std::size_t size() const { return size_; }

private:
    // The destructor uses it, so the connection must outlive the segment. Impl declares x before
    // shm, and members are destroyed in reverse order.
    XcbConnection& connection_;
    std::size_t size_;
    int id_ = -1;
    void* address_ = nullptr;
    xcb_shm_seg_t segment_ = 0;
};

// The pointer picture of one grab. A width of 0 means there is none to draw, which is also the
// state when the request failed.
struct Cursor {
    int x = 0;  // top-left corner in root coordinates
    int y = 0;
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> argb;
};

}  // namespace

struct X11Grabber::Impl {
    VideoStreamConfiguration configuration;
    CaptureStreamHandlers handlers;
    std::function<MediaTime()> hostTime;
    Options options;

    std::unique_ptr<XcbConnection> x;
    bool haveShm = false;
    bool haveXfixes = false;
    bool filmsWindow = false;
    xcb_window_t window = 0;
    ScreenRect area;  // the filmed display, in root coordinates
    // Time between two grabs; connect replaces an invalid, zero or negative one by one second.
    MediaTime interval;

    // Blackout of a filmed display.
    std::set<std::int32_t> filterPids;
    // False for a window and for a display filter that excludes nobody; windowList is then null
    // and must not be used.
    bool blackoutNeeded = false;
    std::unique_ptr<X11WindowList> windowList;
    xcb_atom_t stackingAtom = XCB_ATOM_NONE;
    BlackoutMask mask;
    // The default value means never read and makes refreshMask read at once, whatever
    // windowRefresh says.
    Clock::time_point maskRead{};

    // Composite state of a filmed window.
    xcb_pixmap_t pixmap = 0;
    // Size of the window's inside, without its border, when the pixmap was named. A difference
    // from the current geometry tells grab to name a new one.
    int pixmapWidth = 0;
    int pixmapHeight = 0;

    std::unique_ptr<ShmSegment> shm;
    // Kept between grabs because the image that readImage returns points into it; the next read
    // overwrites it.
    std::vector<std::uint8_t> copyBuffer;  // BGRX picture when the image is not in shared memory
    FrameScaler scaler;
    FramePool framePool;

    std::thread thread;
    std::mutex mutex;
    // Serves two waits: startCapture waits for firstDone and run for stopRequested. Hence each
    // wait has its own predicate and notifiers wake everyone.
    std::condition_variable changed;
    bool stopRequested = false;
    bool firstDone = false;
    // Set together with firstDone, so startCapture reads it only after that flag; null when the
    // first grab did not throw.
    std::exception_ptr firstError;
    bool started = false;
    bool failureReported = false;
    // Atomic so that framesDelivered can read it without the mutex, which may be held during a
    // delivery.
    std::atomic<std::int64_t> delivered{0};

    void connect();
    void run();
    std::optional<SampleBuffer> grab(MediaTime grabbedAt);
    void refreshMask();
    void ensureShm(std::size_t bytes);
    void releasePixmap();
    // Reads a drawable's rectangle into a BGRX picture; none when the drawable
    // cannot be read right now.
    std::optional<BgrxImage> readImage(xcb_drawable_t drawable, int x0, int y0, int width, int height,
                                       unsigned int cursorCookie, bool wantCursor, Cursor& cursor);
};

X11Grabber::X11Grabber(VideoStreamConfiguration configuration, CaptureStreamHandlers handlers,
                       std::function<MediaTime()> hostTime)
    : X11Grabber(std::move(configuration), std::move(handlers), std::move(hostTime), Options()) {}

X11Grabber::X11Grabber(VideoStreamConfiguration configuration, CaptureStreamHandlers handlers,
                       std::function<MediaTime()> hostTime, Options options)
    : impl_(std::make_unique<Impl>()) {
    impl_->configuration = std::move(configuration);
    impl_->handlers = std::move(handlers);
    impl_->hostTime = std::move(hostTime);
    impl_->options = std::move(options);
    // Runs last because it reads the configuration and options stored above. It throws from the
    // constructor, before there is a thread to clean up.
    impl_->connect();
}

// Destroying a std::thread that is still joinable would terminate the program, so the worker is
// joined first.
X11Grabber::~X11Grabber() { stopCapture(); }

std::int64_t X11Grabber::framesDelivered() const { return impl_->delivered.load(); }

void X11Grabber::Impl::connect() {
    x = std::make_unique<XcbConnection>(options.display, options.timeout);
    auto* c = x->get();
    auto deadline = x->deadline();
    const auto& filter = configuration.filter;

    // These are references: the clamping below changes the configuration that grab later scales
    // to. A width of 0 or -5 becomes 2.
    auto& width = configuration.width;
    auto& height = configuration.height;
    width = std::max(2, width);
    height = std::max(2, height);
    interval = configuration.minimumFrameInterval;
    if (!interval.isValid() || interval <= MediaTime::zero()) interval = MediaTime(1, 1);

    // The version is asked for even when the extension is listed; without an answer the images
    // come over the socket.
    if (x->hasExtension(&xcb_shm_id)) {
        auto version = x->wait<xcb_shm_query_version_reply_t>(xcb_shm_query_version(c).sequence, deadline);
        haveShm = version != nullptr;
    }
    // XFixes wants its version negotiated before other requests. Without it frames are still made,
    // just without the pointer.
    if (x->hasExtension(&xcb_xfixes_id)) {
        auto version = x->wait<xcb_xfixes_query_version_reply_t>(xcb_xfixes_query_version(c, 4, 0).sequence, deadline);
        haveXfixes = version && version->major_version >= 1;
    }

    if (filter.kind == ContentFilter::Kind::window) {
        if (!filter.window) throw std::runtime_error("No window was chosen to film.");
        if (!x->hasExtension(&xcb_composite_id)) {
            throw std::runtime_error("The X server cannot film a single window (no Composite extension).");
        }
        auto version =
            x->wait<xcb_composite_query_version_reply_t>(xcb_composite_query_version(c, 0, 4).sequence, deadline);
        // Naming a window's pixmap, which grab relies on, came with Composite 0.2. Version 0.1 is
        // refused, 0.2 and 1.0 pass.
        if (!version || (version->major_version == 0 && version->minor_version < 2)) {
            throw std::runtime_error("The X server's Composite extension is too old to film a window.");
        }
        filmsWindow = true;
        window = filter.window->windowID;
        // The window must exist now; later it may come and go.
        x->wait<xcb_get_geometry_reply_t>(xcb_get_geometry(c, window).sequence, deadline);
        // The rest concerns displays only, so for a window area stays at its default and no mask
        // is built.
        return;
    }

    auto monitors = X11Displays::monitors(*x);
    std::optional<X11Monitor> chosen;
    for (const auto& m : monitors) {
        if (m.displayID == filter.displayID) chosen = m;
    }
    // A display number that no monitor has falls back to the main monitor instead of failing.
    if (!chosen) chosen = X11Displays::mainMonitor(monitors);
    area = {chosen->x, chosen->y, chosen->width, chosen->height};

    for (const auto& app : filter.applications) {
        if (app.processID > 0) filterPids.insert(app.processID);
    }
    // Only Zoom's windows, or everything but ours: an empty exclusion needs no mask.
    blackoutNeeded = filter.kind == ContentFilter::Kind::displayIncludingApplications || !filterPids.empty();
    if (blackoutNeeded) {
        // The window list opens a connection of its own, so its requests do not mix with those on
        // x.
        windowList = std::make_unique<X11WindowList>(options.timeout, options.display);
        stackingAtom = x->atom("_NET_CLIENT_LIST_STACKING", deadline);
        // Until the windows are known, nothing shows that only Zoom's windows may show.
        bool including = filter.kind == ContentFilter::Kind::displayIncludingApplications;
        // Starts from the cautious side: with an including filter nothing shows until a window
        // list was read, with an excluding one the background does. refreshMask passes the same
        // flag.
        mask = BlackoutMask(area, !including, {});
    }
}

void X11Grabber::startCapture() {
    auto& d = *impl_;
    {
        std::lock_guard lock(d.mutex);
        // A second call returns at once, without waiting for the first grab and without starting
        // another thread.
        if (d.started) return;
        d.started = true;
    }
    d.thread = std::thread([&d] { d.run(); });
    std::unique_lock lock(d.mutex);
    // The constructor's thread touches no X state while it waits here, which leaves the connection
    // to the worker.
    d.changed.wait(lock, [&d] { return d.firstDone; });
    if (d.firstError) {
        auto error = d.firstError;
        // stopCapture locks the same mutex, which is not recursive, so it has to be free before
        // the call. The error was copied beforehand and is thrown once the worker has been joined.
        lock.unlock();
        stopCapture();
        std::rethrow_exception(error);
    }
}

// The order matters: set the flag, join the worker, and only then release X resources, since the
// worker could otherwise still be reading from the pixmap or the segment.
void X11Grabber::stopCapture() {
    auto& d = *impl_;
    {
        std::lock_guard lock(d.mutex);
        // Set under the mutex so that the worker cannot miss the wake-up between testing the flag
        // and going to sleep.
        d.stopRequested = true;
        d.changed.notify_all();
    }
    if (d.thread.joinable()) d.thread.join();
    if (d.x && !d.x->hasError()) {
        d.releasePixmap();
        if (d.filmsWindow && d.started) {
            xcb_composite_unredirect_window(d.x->get(), d.window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
            xcb_flush(d.x->get());
        }
    }
    // Done even on a broken connection, because the segment's destructor checks the connection
    // itself and still has to unmap the memory.
    d.shm.reset();
}

void X11Grabber::Impl::run() {
    bool first = true;
    // Ends the wait in startCapture. It takes the mutex itself, so it must not be called with the
    // lock held.
    auto finishFirst = [&](std::exception_ptr error) {
        std::lock_guard lock(mutex);
        firstDone = true;
        firstError = error;
        changed.notify_all();
    };
    // The interval in nanoseconds, for instance 40,000,000 for 1/25 second. One so short that it
    // comes out as 0 would break the modulo further down, hence the fallback to a second.
    auto intervalNs = std::chrono::nanoseconds(interval.valueAt(1'000'000'000));
    if (intervalNs.count() <= 0) intervalNs = std::chrono::seconds(1);
    auto next = Clock::now();

    if (filmsWindow) {
        // Makes the server keep the window's picture in off-screen storage while it still paints
        // the window to the screen itself. Without it there is no pixmap for grab to name.
        xcb_composite_redirect_window(x->get(), window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        xcb_flush(x->get());
    }

    for (;;) {
        {
            std::unique_lock lock(mutex);
            // Sleeps until the next tick but wakes early for a stop. The first tick is due
            // immediately, as next starts at the current time.
            if (changed.wait_until(lock, next, [this] { return stopRequested; })) break;
        }
        // Taken before the grab, so the stamp does not include the time spent on reading and
        // scaling.
        auto grabbedAt = hostTime();
        try {
            auto frame = grab(grabbedAt);
            if (frame) {
                std::lock_guard lock(mutex);
                // The grab ran without the lock, so a stop may have come in meanwhile; its frame
                // is then dropped. Because the mutex is held during the call below, a handler must
                // not call stopCapture.
                if (stopRequested) break;
                // The handler only queues; it is called with the lock held so that
                // stopCapture waits for a delivery in progress.
                if (handlers.onSample) handlers.onSample(*frame);
                ++delivered;
            }
            if (first) {
                // After the first frame went out: start returns with a picture in hand.
                first = false;
                // A grab that gave no frame, say because the window is gone, ends the wait as
                // well; otherwise startCapture would hang until the window came back.
                finishFirst(nullptr);
            }
        } catch (const std::exception& e) {
            // A failure of the first grab goes to startCapture alone, which throws it;
            // onStopWithError hears only of later ones.
            if (first) {
                finishFirst(std::current_exception());
                return;
            }
            std::lock_guard lock(mutex);
            // An error that surfaces after a stop was requested is not worth reporting, since the
            // caller is already tearing down.
            if (!stopRequested && !failureReported) {
                failureReported = true;
                Log::line(std::string("Screen capture stopped: ") + e.what());
                if (handlers.onStopWithError) handlers.onStopWithError(std::current_exception());
            }
            return;
        }
        // Counts on from the planned time, not from now, so small delays do not add up. With 40 ms
        // steps, if the next tick would be at 100 and it is already 190, the remainder is 10 and
        // the tick becomes 190 + 40 - 10 = 220, still on the grid of 100, 140, 180.
        next += intervalNs;
        auto now = Clock::now();
        // A grab that ran late skips the frames it missed rather than bunching them.
        if (next < now) next = now + intervalNs - (now - next) % intervalNs;
    }
    // Reached when a stop came before the first grab was finished; without this startCapture would
    // wait forever.
    if (first) finishFirst(nullptr);
}

void X11Grabber::Impl::ensureShm(std::size_t bytes) {
    if (!haveShm) return;
    // The segment only ever grows: a smaller picture uses the front part of the existing one.
    if (shm && shm->size() >= bytes) return;
    // Released before the larger one is made, which avoids holding both. It also leaves shm null
    // when creation fails, and readImage takes that as the sign to use the socket.
    shm.reset();
    try {
        shm = std::make_unique<ShmSegment>(*x, bytes);
    } catch (const XcbRequestError&) {
        // A remote or restricted server: images come over the socket instead.
        haveShm = false;
    } catch (const std::runtime_error& e) {
        // On a broken connection the socket is no way out either, so the error goes up to run.
        if (x->hasError()) throw;
        haveShm = false;
        Log::line(std::string("Screen capture without shared memory: ") + e.what());
    }
}

void X11Grabber::Impl::releasePixmap() {
    // Zero means no pixmap is held, so calling this again does nothing.
    if (pixmap) {
        xcb_free_pixmap(x->get(), pixmap);
        pixmap = 0;
    }
}

void X11Grabber::Impl::refreshMask() {
    auto now = Clock::now();
    // Grabs inside the refresh period keep the last mask. At 250 ms and 25 frames per second the
    // windows are read about every seventh frame.
    if (maskRead != Clock::time_point{} && now - maskRead < options.windowRefresh) return;
    // Set before the attempt, so a failing read is also retried only after the refresh period, not
    // on every frame.
    maskRead = now;
    std::vector<X11Window> windows;
    try {
        windows = windowList->windows();
    } catch (const std::exception& e) {
        // The last mask stays; the image request tells whether the server is gone.
        Log::line(std::string("Could not read the windows to black out: ") + e.what());
        return;
    }

    // Bottom to top: the window manager's stacking list when it keeps one,
    // else the root's children, which the list already gives in that order.
    if (stackingAtom != XCB_ATOM_NONE) {
        auto reply = x->wait<xcb_get_property_reply_t>(
            xcb_get_property(x->get(), 0, x->root(), stackingAtom, XCB_ATOM_WINDOW, 0, 1 << 16).sequence,
            x->deadline());
        if (reply && reply->format == 32 && xcb_get_property_value_length(reply.get()) > 0) {
            const auto* ids = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
            // The length is in bytes: 12 bytes hold 3 window ids.
            std::size_t count = static_cast<std::size_t>(xcb_get_property_value_length(reply.get())) / 4;
            // (stacking rank, list position): windows the list lacks stay at the bottom in their order.
            std::vector<std::pair<std::pair<long, std::size_t>, X11Window>> ranked;
            for (std::size_t i = 0; i < windows.size(); ++i) {
                auto it = std::find(ids, ids + count, windows[i].id);
                // With the stacking list 7, 5 and the windows 5, 9, 7 the ranks are 1, -1 and 0,
                // which sorts them as 9, 7, 5.
                long rank = it == ids + count ? -1 : static_cast<long>(it - ids);
                ranked.push_back({{rank, i}, std::move(windows[i])});
            }
            // Compares just the rank and position. The position breaks ties between windows that
            // share rank -1.
            std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
            windows.clear();
            for (auto& entry : ranked) windows.push_back(std::move(entry.second));
        }
    }

    bool including = configuration.filter.kind == ContentFilter::Kind::displayIncludingApplications;
    std::vector<BlackoutMask::Layer> layers;
    for (const auto& w : windows) {
        // A window that is not viewable covers nothing on the screen, so it must not shape the
        // mask.
        if (!w.viewable) continue;
        bool listed = w.pid && filterPids.contains(*w.pid);
        // The flag says whether the layer may show. With pid 100 in the filter, its window gets
        // true when including and false when excluding. A window without a known pid counts as not
        // listed.
        layers.push_back({{w.x, w.y, w.width, w.height}, including ? listed : !listed});
    }
    mask = BlackoutMask(area, !including, layers);
}

// The caller has already sent the cursor request; with wantCursor its reply is claimed here,
// whatever becomes of the image. The result points into shm or copyBuffer and holds until the next
// call.
std::optional<BgrxImage> X11Grabber::Impl::readImage(xcb_drawable_t drawable, int x0, int y0, int width, int height,
                                                     unsigned int cursorCookie, bool wantCursor, Cursor& cursor) {
    auto* c = x->get();
    auto deadline = x->deadline();
    // Four bytes per pixel without row padding: 1920 x 1080 needs 8,294,400 bytes.
    std::size_t bytes = static_cast<std::size_t>(width) * height * 4;
    ensureShm(bytes);

    unsigned int imageCookie = 0;
    if (shm) {
        imageCookie = xcb_shm_get_image(c, drawable, static_cast<std::int16_t>(x0), static_cast<std::int16_t>(y0),
                                        static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), ~0u,
                                        XCB_IMAGE_FORMAT_Z_PIXMAP, shm->segment(), 0)
                          .sequence;
    } else {
        imageCookie = xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, static_cast<std::int16_t>(x0),
                                    static_cast<std::int16_t>(y0), static_cast<std::uint16_t>(width),
                                    static_cast<std::uint16_t>(height), ~0u)
                          .sequence;
    }
    // Sends the cursor and image requests together, before the first wait, so both cost one round
    // trip.
    xcb_flush(c);

    // The cursor was asked for first; its reply comes first.
    if (wantCursor) {
        try {
            auto reply = x->wait<xcb_xfixes_get_cursor_image_reply_t>(cursorCookie, deadline);
            if (reply) {
                cursor.width = reply->width;
                cursor.height = reply->height;
                // The server reports where the hot spot is; subtracting its offset gives the
                // top-left corner. A pointer at 500 with xhot 4 starts at 496.
                cursor.x = reply->x - reply->xhot;
                cursor.y = reply->y - reply->yhot;
                const auto* pixels = xcb_xfixes_get_cursor_image_cursor_image(reply.get());
                cursor.argb.assign(pixels, pixels + xcb_xfixes_get_cursor_image_cursor_image_length(reply.get()));
            }
        } catch (const XcbRequestError&) {
            // The frame goes out without a pointer; a failed cursor request is no reason to lose
            // the picture.
            cursor.width = 0;
        }
    }

    std::uint8_t depth = 0;
    std::uint8_t* pixels = nullptr;
    XcbConnection::Reply<xcb_get_image_reply_t> plain;
    try {
        if (shm) {
            // The server writes the pixels straight into the segment, so they may be read only
            // once this reply has come.
            auto reply = x->wait<xcb_shm_get_image_reply_t>(imageCookie, deadline);
            depth = reply->depth;
            pixels = shm->data();
        } else {
            plain = x->wait<xcb_get_image_reply_t>(imageCookie, deadline);
            depth = plain->depth;
            if (static_cast<std::size_t>(xcb_get_image_data_length(plain.get())) < bytes) return std::nullopt;
            // Copied because the reply is freed when this method returns, while the image is still
            // used by grab.
            copyBuffer.assign(xcb_get_image_data(plain.get()), xcb_get_image_data(plain.get()) + bytes);
            pixels = copyBuffer.data();
        }
    } catch (const XcbRequestError& e) {
        // BadMatch: unmapped, off screen or resized under us; BadDrawable: gone.
        if (e.errorCode() == 8 || e.errorCode() == 9 || e.errorCode() == 4) return std::nullopt;
        // Other errors are real failures: run ends the capture with them.
        throw;
    }
    if (depth != 24 && depth != 32) throw std::runtime_error("The screen's colour depth cannot be filmed.");
    return BgrxImage{pixels, width * 4, width, height};
}

std::optional<SampleBuffer> X11Grabber::Impl::grab(MediaTime grabbedAt) {
    auto* c = x->get();
    bool wantCursor = configuration.showsCursor && haveXfixes;
    Cursor cursor;
    std::optional<BgrxImage> image;
    int originX = area.x;
    int originY = area.y;

    if (filmsWindow) {
        auto deadline = x->deadline();
        // The requests go out back to back and are answered in the same order, so the geometry,
        // position and pointer belong to nearly the same moment.
        auto geometryCookie = xcb_get_geometry(c, window).sequence;
        auto translateCookie = xcb_translate_coordinates(c, window, x->root(), 0, 0).sequence;
        auto cursorCookie = wantCursor ? xcb_xfixes_get_cursor_image(c).sequence : 0;
        XcbConnection::Reply<xcb_get_geometry_reply_t> geometry;
        XcbConnection::Reply<xcb_translate_coordinates_reply_t> origin;
        try {
            geometry = x->wait<xcb_get_geometry_reply_t>(geometryCookie, deadline);
            origin = x->wait<xcb_translate_coordinates_reply_t>(translateCookie, deadline);
        } catch (const XcbRequestError&) {
            // The window is gone: no frames until it is back (it never is).
            if (wantCursor) {
                // The pointer was already asked for. Its reply is taken and dropped, as libxcb
                // would otherwise keep it queued.
                try {
                    x->wait<xcb_xfixes_get_cursor_image_reply_t>(cursorCookie, deadline);
                } catch (const XcbRequestError&) {
                }
            }
            releasePixmap();
            return std::nullopt;
        }
        // The named pixmap includes the border but the geometry does not. A 300 x 200 window with
        // a border of 2 has a 304 x 204 pixmap, read from (2, 2).
        int border = geometry->border_width;
        int width = geometry->width;
        int height = geometry->height;
        // The server gives a resized window new storage, while the old name keeps the old picture.
        // A new size therefore needs a new name.
        if (!pixmap || width != pixmapWidth || height != pixmapHeight) {
            releasePixmap();
            pixmap = xcb_generate_id(c);
            auto named = xcb_composite_name_window_pixmap_checked(c, window, pixmap);
            try {
                x->check(named, deadline);
            } catch (const XcbRequestError&) {
                // Unmapped windows have no picture.
                pixmap = 0;
                if (wantCursor) {
                    try {
                        x->wait<xcb_xfixes_get_cursor_image_reply_t>(cursorCookie, deadline);
                    } catch (const XcbRequestError&) {
                    }
                }
                return std::nullopt;
            }
            pixmapWidth = width;
            pixmapHeight = height;
        }
        originX = origin->dst_x;
        originY = origin->dst_y;
        image = readImage(pixmap, border, border, width, height, cursorCookie, wantCursor, cursor);
        // Dropped so that the next grab names the window's storage afresh instead of failing on
        // the same pixmap again.
        if (!image) releasePixmap();
    } else {
        if (blackoutNeeded) refreshMask();
        auto cursorCookie = wantCursor ? xcb_xfixes_get_cursor_image(c).sequence : 0;
        image = readImage(x->root(), area.x, area.y, area.width, area.height, cursorCookie, wantCursor, cursor);
        if (!image) {
            // The screen changed size: film the monitor as it is now.
            auto monitors = X11Displays::monitors(*x);
            std::optional<X11Monitor> chosen;
            for (const auto& m : monitors) {
                if (m.displayID == configuration.filter.displayID) chosen = m;
            }
            if (!chosen) chosen = X11Displays::mainMonitor(monitors);
            area = {chosen->x, chosen->y, chosen->width, chosen->height};
            // The mask was built for the old area, so the next grab has to rebuild it without
            // waiting for the refresh period.
            maskRead = {};
            return std::nullopt;
        }
        // Comes before the pointer is drawn, so the pointer stays visible over a blacked-out
        // window.
        if (blackoutNeeded) mask.apply(*image);
    }
    if (!image) return std::nullopt;

    if (wantCursor && cursor.width > 0) {
        // Turns root coordinates into picture coordinates: on a monitor that starts at x = 1920, a
        // cursor corner at 1996 is drawn at 76.
        drawCursor(*image, cursor.argb, cursor.width, cursor.height, cursor.x - originX, cursor.y - originY);
    }

    std::size_t bytes = 0;
    auto layout =
        FrameScaler::frameLayout(configuration.pixelFormat, configuration.width, configuration.height, &bytes);
    auto frame = framePool.take(bytes);
    // The picture is stretched only when scalesToFit is set and preservesAspectRatio is not.
    bool keepAspect = !configuration.scalesToFit || configuration.preservesAspectRatio;
    scaler.scale(image->pixels, image->stride, image->width, image->height, layout, frame->data(), keepAspect);
    // No duration: a picture stays up until the next one, whose grab may come a
    // little sooner than a whole interval later.
    return SampleBuffer::videoWithData(layout, std::move(frame), grabbedAt, MediaTime::invalid(),
                                       FrameStatus::complete);
}

}  // namespace murmelode
