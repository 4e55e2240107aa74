/*
 * Lists the windows of an X server with position, process, title and visibility. The connection is
 * opened on the first call and kept; connecting runs on a detached thread that shares a
 * PendingConnect with this object, so a hanging server costs the caller no more than the time-out.
 * Each listing sends its requests in batches and collects the replies afterwards, in the same
 * order, which keeps the number of round trips small however many windows there are. If a listing
 * throws, the connection is dropped and the next call starts over.
 */
#include "Platform/Linux/X11WindowList.h"

#include "Core/Text.h"

#include <poll.h>
#include <xcb/res.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace murmelode {

namespace {

using Clock = std::chrono::steady_clock;

// Replies and errors from xcb are allocated with malloc, so delete would be wrong for them.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// Also right for a connection that failed: xcb_connect returns an object even then, and it has to
// be given back this way.
struct ConnectionDeleter {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

class Timeout : public std::runtime_error {
public:
    Timeout() : std::runtime_error("The X server did not answer in time.") {}
};

// The reply of one request, or null when the server answered with an error
// (a window that is gone). Throws on a time-out or a broken connection.
template <typename T>
Reply<T> waitReply(xcb_connection_t* c, unsigned int sequence, Clock::time_point deadline) {
    // Callers must flush beforehand, because polling for a reply does not send requests that are
    // still queued.
    for (;;) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (xcb_poll_for_reply(c, sequence, &reply, &error)) {
            // With an error the reply is still null, so the caller gets an empty pointer; freeing
            // a null error does nothing.
            std::free(error);
            return Reply<T>(static_cast<T*>(reply));
        }
        // Asked only after the poll, so a reply that arrived before the connection broke is still
        // handed out.
        if (xcb_connection_has_error(c)) throw std::runtime_error("The connection to the X server broke.");
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) throw Timeout();
        // Sleeps until data arrives, at most a second at a time. The result is not needed: after a
        // signal or an early wake-up the loop simply looks again.
        pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
    }
}

std::string latin1ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    // Latin-1 bytes equal the first 256 code points: 0xE9 becomes U+00E9, two bytes in UTF-8. The
    // loop variable is unsigned because a signed char would turn 0xE9 into a negative number.
    for (unsigned char ch : bytes) Text::appendUtf8(out, static_cast<char32_t>(ch));
    return out;
}

// The view points into the reply, which must outlive it. A missing property has format 0 and gives
// an empty view.
std::string_view propertyBytes(const xcb_get_property_reply_t* r) {
    if (!r || r->format != 8) return {};
    std::string_view bytes(static_cast<const char*>(xcb_get_property_value(r)),
                           static_cast<std::size_t>(xcb_get_property_value_length(r)));
    while (!bytes.empty() && bytes.back() == '\0') bytes.remove_suffix(1);
    return bytes;
}

// Copies the values, so read can pass a reply that is freed at the end of the statement. A length
// of 8 bytes gives 2 values; a missing property gives none.
std::vector<std::uint32_t> propertyCards(const xcb_get_property_reply_t* r) {
    if (!r || r->format != 32) return {};
    auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(r));
    return std::vector<std::uint32_t>(values, values + xcb_get_property_value_length(r) / 4);
}

// The value of the first field of WM_STATE for a minimised window.
constexpr std::uint32_t iconicState = 3;
// Set as a window's desktop when it shows on all of them.
constexpr std::uint32_t allDesktops = 0xFFFFFFFF;
// That is 16,384 bytes; the server returns just the beginning of a longer title.
constexpr std::uint32_t titleLength = 4096;  // in 32-bit units

}  // namespace

struct X11WindowList::Connection {
    std::unique_ptr<xcb_connection_t, ConnectionDeleter> xcb;
    xcb_window_t root = 0;
    // Whether the server can name the process behind a window, which read uses when the window
    // itself gives no usable pid.
    bool hasResources = false;
    struct {
        xcb_atom_t clientList, supportingCheck, currentDesktop, wmDesktop, wmPid, wmName, utf8String, wmState,
            netWmState, hidden;
    } atoms{};
};

// xcb_connect has no time-out of its own: it runs on a thread of its own, which a
// later call waits for again rather than starting another while the server hangs.
struct X11WindowList::PendingConnect {
    // Guards the fields below. Both the object and the thread hold the struct by shared_ptr, so it
    // lives until the later of the two lets go.
    std::mutex mutex;
    std::condition_variable cv;
    xcb_connection_t* xcb = nullptr;
    int screen = 0;
    bool done = false;
    // Set by the destructor alone: nobody will collect the connection any more, so the thread has
    // to close it.
    bool abandoned = false;
};

X11WindowList::X11WindowList(std::chrono::milliseconds timeout, std::optional<std::string> display)
    : timeout_(timeout), display_(std::move(display)) {}

X11WindowList::~X11WindowList() {
    if (!pending_) return;
    std::lock_guard lock(pending_->mutex);
    // The thread closes what it gets once it ends.
    pending_->abandoned = true;
    // The mutex settles who closes the connection: this destructor if the thread has already
    // delivered, otherwise the thread when it finds abandoned set. Exactly one of them does.
    if (pending_->done && pending_->xcb) xcb_disconnect(pending_->xcb);
}

std::vector<X11Window> X11WindowList::windows() {
    // Covers connecting and setup. read sets a deadline of its own, so with a time-out of 1000 ms
    // a first call can take about two seconds.
    auto deadline = Clock::now() + timeout_;
    if (connection_ && xcb_connection_has_error(connection_->xcb.get())) connection_.reset();
    if (!connection_) {
        std::string display = display_ ? *display_ : std::string(std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
        if (display.empty()) throw std::runtime_error("No X display is set.");

        if (!pending_) {
            pending_ = std::make_shared<PendingConnect>();
            // The thread captures the shared state and a copy of the display name but not this, so
            // it may outlive the object.
            std::thread([pending = pending_, display] {
                int screen = 0;
                xcb_connection_t* xcb = xcb_connect(display.c_str(), &screen);
                std::lock_guard lock(pending->mutex);
                if (pending->abandoned) {
                    xcb_disconnect(xcb);
                    return;
                }
                pending->xcb = xcb;
                pending->screen = screen;
                pending->done = true;
                pending->cv.notify_all();
            }).detach();
        }
        auto c = std::make_unique<Connection>();
        int screenNumber = 0;
        {
            std::unique_lock lock(pending_->mutex);
            // A time-out leaves pending_ in place, and the next call goes on waiting for the same
            // attempt.
            if (!pending_->cv.wait_until(lock, deadline, [&] { return pending_->done; })) throw Timeout();
            // From here on c owns the connection and closes it if one of the steps below throws.
            c->xcb.reset(pending_->xcb);
            screenNumber = pending_->screen;
        }
        pending_.reset();
        auto* xcb = c->xcb.get();
        if (xcb_connection_has_error(xcb)) throw std::runtime_error("Could not connect to the X server.");
        auto screens = xcb_setup_roots_iterator(xcb_get_setup(xcb));
        // Steps to the screen that the display name selected: for :0.1 the number is 1 and the
        // iterator moves once.
        for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
        if (!screens.rem) throw std::runtime_error("The X server has no such screen.");
        c->root = screens.data->root;

        const char* names[] = {"_NET_CLIENT_LIST",     "_NET_SUPPORTING_WM_CHECK",
                               "_NET_CURRENT_DESKTOP", "_NET_WM_DESKTOP",
                               "_NET_WM_PID",          "_NET_WM_NAME",
                               "UTF8_STRING",          "WM_STATE",
                               "_NET_WM_STATE",        "_NET_WM_STATE_HIDDEN"};
        // Must keep the order of names, since the replies are stored by index.
        xcb_atom_t* slots[] = {&c->atoms.clientList, &c->atoms.supportingCheck, &c->atoms.currentDesktop,
                               &c->atoms.wmDesktop,  &c->atoms.wmPid,           &c->atoms.wmName,
                               &c->atoms.utf8String, &c->atoms.wmState,         &c->atoms.netWmState,
                               &c->atoms.hidden};
        std::vector<unsigned int> cookies;
        // All names are sent before the first reply is awaited, so the ten atoms cost one round
        // trip. The 0 asks the server to create an atom that does not exist yet.
        for (const char* name : names) {
            cookies.push_back(xcb_intern_atom(xcb, 0, static_cast<std::uint16_t>(std::strlen(name)), name).sequence);
        }
        xcb_prefetch_extension_data(xcb, &xcb_res_id);
        // A reply to a later request means the extension's answer is in as well.
        auto sync = xcb_get_input_focus(xcb).sequence;
        xcb_flush(xcb);
        for (std::size_t i = 0; i < cookies.size(); ++i) {
            auto reply = waitReply<xcb_intern_atom_reply_t>(xcb, cookies[i], deadline);
            if (!reply) throw std::runtime_error("The X server refused an atom.");
            *slots[i] = reply->atom;
        }
        // xcb_get_extension_data would block without a time limit if its answer were still on the
        // way, so this wait, which has one, comes first.
        waitReply<xcb_get_input_focus_reply_t>(xcb, sync, deadline);
        const auto* res = xcb_get_extension_data(xcb, &xcb_res_id);
        if (res && res->present) {
            // Client ids need version 1.2.
            auto version = xcb_res_query_version(xcb, 1, 2).sequence;
            xcb_flush(xcb);
            auto reply = waitReply<xcb_res_query_version_reply_t>(xcb, version, deadline);
            c->hasResources =
                reply && (reply->server_major > 1 || (reply->server_major == 1 && reply->server_minor >= 2));
        }
        // Stored only when setup is complete, so connection_ never holds one with missing atoms.
        connection_ = std::move(c);
    }
    try {
        return read(*connection_);
    } catch (...) {
        // After a failure replies may be left unclaimed, so the connection is not used again.
        connection_.reset();
        throw;
    }
}

std::vector<X11Window> X11WindowList::read(Connection& c) {
    auto deadline = Clock::now() + timeout_;
    auto* xcb = c.xcb.get();
    const auto& a = c.atoms;
    auto rootProperty = [&](xcb_atom_t property, xcb_atom_t type, std::uint32_t length) {
        return xcb_get_property(xcb, 0, c.root, property, type, 0, length).sequence;
    };
    // First batch: everything that hangs on the root window. The tree is requested too, before it
    // is known whether it will be needed, which saves a round trip without a window manager.
    auto checkCookie = rootProperty(a.supportingCheck, XCB_ATOM_WINDOW, 1);
    auto clientCookie = rootProperty(a.clientList, XCB_ATOM_WINDOW, 65536);
    auto desktopCookie = rootProperty(a.currentDesktop, XCB_ATOM_CARDINAL, 1);
    auto treeCookie = xcb_query_tree(xcb, c.root).sequence;
    xcb_flush(xcb);
    auto check = propertyCards(waitReply<xcb_get_property_reply_t>(xcb, checkCookie, deadline).get());
    auto clients = propertyCards(waitReply<xcb_get_property_reply_t>(xcb, clientCookie, deadline).get());
    auto desktop = propertyCards(waitReply<xcb_get_property_reply_t>(xcb, desktopCookie, deadline).get());
    auto tree = waitReply<xcb_query_tree_reply_t>(xcb, treeCookie, deadline);

    // A window manager runs when its check window exists and points to itself; a
    // client list left behind by one that is gone does not count.
    bool managed = false;
    if (!check.empty() && check[0] != 0) {
        // Needs the id from the first batch and therefore a round trip of its own. If root names
        // window 50, window 50 must name 50 as well.
        auto cookie = xcb_get_property(xcb, 0, check[0], a.supportingCheck, XCB_ATOM_WINDOW, 0, 1).sequence;
        xcb_flush(xcb);
        auto self = propertyCards(waitReply<xcb_get_property_reply_t>(xcb, cookie, deadline).get());
        managed = !self.empty() && self[0] == check[0];
    }
    std::vector<xcb_window_t> ids;
    if (managed) {
        ids.assign(clients.begin(), clients.end());
    } else if (tree) {
        auto* children = xcb_query_tree_children(tree.get());
        // Without a window manager the root's children stand in for the client list; copying the
        // ids makes them independent of the reply.
        ids.assign(children, children + xcb_query_tree_children_length(tree.get()));
    }
    std::optional<std::uint32_t> currentDesktop;
    // Without a window manager desktops mean nothing, so the value stays empty and no window is
    // ruled out by it below.
    if (managed && !desktop.empty()) currentDesktop = desktop[0];

    // The sequence numbers of one window's requests; cookies[i] belongs to ids[i].
    struct Cookies {
        unsigned int attributes, geometry, translate, pid, netName, name, wmState, netState, desktop, resources;
    };
    std::vector<Cookies> cookies;
    cookies.reserve(ids.size());
    for (auto id : ids) {
        Cookies k{};
        k.attributes = xcb_get_window_attributes(xcb, id).sequence;
        k.geometry = xcb_get_geometry(xcb, id).sequence;
        // Gives the position in root coordinates also when a window manager has put the window
        // inside a frame, where the geometry is relative to that frame.
        k.translate = xcb_translate_coordinates(xcb, id, c.root, 0, 0).sequence;
        k.pid = xcb_get_property(xcb, 0, id, a.wmPid, XCB_ATOM_CARDINAL, 0, 1).sequence;
        k.netName = xcb_get_property(xcb, 0, id, a.wmName, a.utf8String, 0, titleLength).sequence;
        k.name = xcb_get_property(xcb, 0, id, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, titleLength).sequence;
        k.wmState = xcb_get_property(xcb, 0, id, a.wmState, a.wmState, 0, 2).sequence;
        k.netState = xcb_get_property(xcb, 0, id, a.netWmState, XCB_ATOM_ATOM, 0, 64).sequence;
        k.desktop = xcb_get_property(xcb, 0, id, a.wmDesktop, XCB_ATOM_CARDINAL, 0, 1).sequence;
        if (c.hasResources) {
            // Asks only for the process id of the client that owns the window.
            xcb_res_client_id_spec_t spec{id, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
            k.resources = xcb_res_query_client_ids(xcb, 1, &spec).sequence;
        }
        cookies.push_back(k);
    }
    xcb_flush(xcb);

    std::vector<X11Window> out;
    out.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const auto& k = cookies[i];
        // Every reply is claimed, also for a window that turns out to be gone.
        auto attributes = waitReply<xcb_get_window_attributes_reply_t>(xcb, k.attributes, deadline);
        auto geometry = waitReply<xcb_get_geometry_reply_t>(xcb, k.geometry, deadline);
        auto translated = waitReply<xcb_translate_coordinates_reply_t>(xcb, k.translate, deadline);
        auto pid = waitReply<xcb_get_property_reply_t>(xcb, k.pid, deadline);
        auto netName = waitReply<xcb_get_property_reply_t>(xcb, k.netName, deadline);
        auto name = waitReply<xcb_get_property_reply_t>(xcb, k.name, deadline);
        auto wmState = waitReply<xcb_get_property_reply_t>(xcb, k.wmState, deadline);
        auto netState = waitReply<xcb_get_property_reply_t>(xcb, k.netState, deadline);
        auto desktopOf = waitReply<xcb_get_property_reply_t>(xcb, k.desktop, deadline);
        Reply<xcb_res_query_client_ids_reply_t> resources;
        if (c.hasResources) resources = waitReply<xcb_res_query_client_ids_reply_t>(xcb, k.resources, deadline);
        // The window vanished between being listed and being asked about, so it is left out.
        if (!attributes || !geometry) continue;

        X11Window w;
        w.id = ids[i];
        w.width = geometry->width;
        w.height = geometry->height;
        if (translated) {
            w.x = translated->dst_x;
            w.y = translated->dst_y;
        } else {
            w.x = geometry->x;
            w.y = geometry->y;
        }

        auto pidValue = propertyCards(pid.get());
        // Zero is no process, and anything above 0x7FFFFFFF would not fit the signed pid.
        if (!pidValue.empty() && pidValue[0] != 0 && pidValue[0] <= 0x7FFFFFFF) {
            w.pid = static_cast<std::int32_t>(pidValue[0]);
        } else if (resources) {
            auto it = xcb_res_query_client_ids_ids_iterator(resources.get());
            for (; it.rem; xcb_res_client_id_value_next(&it)) {
                // The first entry that carries a process id decides, even if its value is out of
                // range; pid then stays empty.
                if (!(it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID)) continue;
                if (xcb_res_client_id_value_value_length(it.data) < 1) continue;
                auto value = *xcb_res_client_id_value_value(it.data);
                if (value != 0 && value <= 0x7FFFFFFF) w.pid = static_cast<std::int32_t>(value);
                break;
            }
        }

        // The type has to match as well: a missing property still gets a reply, with type None,
        // and then the older WM_NAME is used.
        if (netName && netName->type == a.utf8String) {
            w.title = Text::sanitizeUtf8(propertyBytes(netName.get()));
        } else if (name && name->type != XCB_ATOM_NONE) {
            auto bytes = propertyBytes(name.get());
            // STRING (and the ISO 8859-1 default of COMPOUND_TEXT) is Latin-1.
            w.title = name->type == a.utf8String ? Text::sanitizeUtf8(bytes) : latin1ToUtf8(bytes);
        }

        // Viewable means that the window and all its ancestors are mapped; it may still be covered
        // by others.
        w.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        auto state = propertyCards(wmState.get());
        bool minimised = !state.empty() && state[0] == iconicState;
        auto netStates = propertyCards(netState.get());
        bool hidden = std::find(netStates.begin(), netStates.end(), a.hidden) != netStates.end();
        bool onDesktop = true;
        auto windowDesktop = propertyCards(desktopOf.get());
        // Rules a window out only when both desktops are known. With desktop 0 current, a window
        // on 1 is off screen, and one on all desktops stays on.
        if (currentDesktop && !windowDesktop.empty() && windowDesktop[0] != allDesktops) {
            onDesktop = windowDesktop[0] == *currentDesktop;
        }
        // Narrower than viewable, which goes by the map state alone.
        w.onScreen = w.viewable && !minimised && !hidden && onDesktop;
        out.push_back(std::move(w));
    }
    return out;
}

}  // namespace murmelode
