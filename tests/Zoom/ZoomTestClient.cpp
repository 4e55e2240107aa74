// A stand-in for another program in the backend tests.
//   window [--no-pid] [--unmapped] [--wm-name-only] [--geometry X,Y,W,H] TITLE...
//       one X window per title; prints each window id in decimal, then "ready"
//   record [--corked] [--device SOURCE]
//       one sound-server record stream; prints "ready" once it streams
// Either way it runs until its standard input closes.
#include <poll.h>
#include <pulse/pulseaudio.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Blocks until read returns 0 at end of file, or a negative value on error; bytes that do arrive
// are thrown away. A parent therefore ends the program by closing its end of the pipe, and with
// standard input at /dev/null this returns at once.
void waitForStdinToClose() {
    char buffer[64];
    while (read(0, buffer, sizeof buffer) > 0) {
    }
}

// The 0 is only_if_exists, so the server creates a name it does not know yet. The reply is
// allocated by xcb and must be freed here; a failed request gives XCB_ATOM_NONE. Each call waits
// for one round trip.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
    xcb_atom_t a = r ? r->atom : XCB_ATOM_NONE;
    std::free(r);
    return a;
}

// UTF-8 to Latin-1 for WM_NAME; characters outside it become '?'.
std::string toLatin1(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char ch = s[i];
        if (ch < 0x80) {
            out += static_cast<char>(ch);
        } else if ((ch & 0xE0) == 0xC0 && i + 1 < s.size()) {
            // A two-byte character has 5 bits in its lead byte and 6 in the next: C3 A9 gives (3
            // << 6) | 0x29 = 0xE9, which fits Latin-1, while C4 80 gives 0x100 and becomes '?'.
            unsigned code = ((ch & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F);
            out += code < 0x100 ? static_cast<char>(code) : '?';
            ++i;
        } else {
            // Longer sequences lie outside Latin-1. Skipping their continuation bytes yields one
            // '?' per character, so the dash E2 80 93 becomes a single '?', not three.
            out += '?';
            while (i + 1 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) ++i;
        }
    }
    return out;
}

int windows(int argc, char** argv) {
    bool setPid = true, mapped = true, netName = true;
    // Defaults for --geometry. sscanf stores the fields it manages to parse, so "5,6" moves the
    // window and keeps 320 by 240. The option as the last argument, with no value after it, is
    // taken as a title.
    int x = 10, y = 20, w = 320, h = 240;
    std::vector<std::string> titles;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--no-pid")
            setPid = false;
        else if (a == "--unmapped")
            mapped = false;
        else if (a == "--wm-name-only")
            netName = false;
        else if (a == "--geometry" && i + 1 < argc)
            std::sscanf(argv[++i], "%d,%d,%d,%d", &x, &y, &w, &h);
        else
            titles.push_back(a);
    }
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    // xcb_connect reports failure through the connection's error state, not through a null
    // pointer.
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "no X display\n");
        return 2;
    }
    // xcb hands out screens only through an iterator, so this steps to the one that the display
    // name selected.
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&it);
    xcb_screen_t* screen = it.data;
    xcb_atom_t pidAtom = atom(c, "_NET_WM_PID"), nameAtom = atom(c, "_NET_WM_NAME"), utf8 = atom(c, "UTF8_STRING");
    std::uint32_t pid = static_cast<std::uint32_t>(getpid());
    std::vector<xcb_window_t> ids;
    // Properties are set before the window is mapped, so whoever reacts to the mapping already
    // finds title and process id.
    for (const auto& title : titles) {
        xcb_window_t id = xcb_generate_id(c);
        std::uint32_t values[] = {screen->white_pixel};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, id, screen->root, x, y, w, h, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_BACK_PIXEL, values);
        if (setPid) xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, pidAtom, XCB_ATOM_CARDINAL, 32, 1, &pid);
        if (netName) {
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, nameAtom, utf8, 8, title.size(), title.data());
        }
        auto latin1 = toLatin1(title);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, latin1.size(),
                            latin1.data());
        if (mapped) xcb_map_window(c, id);
        ids.push_back(id);
    }
    // A round trip: everything above has reached the server.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    for (auto id : ids) std::printf("%u\n", id);
    std::printf("ready\n");
    // Standard output to a pipe is fully buffered; without the flush a parent would wait for
    // "ready" until the program ends.
    std::fflush(stdout);
    waitForStdinToClose();
    xcb_disconnect(c);
    return 0;
}

// Shared by the callbacks through their userdata pointer. It lives on the stack of record(), which
// outlasts the main loop's run. A null device lets the server choose its default source.
struct RecordState {
    pa_mainloop* loop = nullptr;
    pa_stream* stream = nullptr;
    bool corked = false;
    const char* device = nullptr;
    bool announced = false;
};

void onStreamState(pa_stream* s, void* userdata) {
    auto* st = static_cast<RecordState*>(userdata);
    // announced keeps "ready" to one line even if this state is reported again. A failed or
    // terminated stream ends the loop with 3.
    if (pa_stream_get_state(s) == PA_STREAM_READY && !st->announced) {
        st->announced = true;
        std::printf("ready\n");
        std::fflush(stdout);
    } else if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s))) {
        pa_mainloop_quit(st->loop, 3);
    }
}

// Empties the buffer so that the stream keeps flowing. A size of 0 means nothing is left and must
// not be dropped; a hole has null data but a size above 0, and is dropped like data.
void onRead(pa_stream* s, size_t, void*) {
    const void* data = nullptr;
    size_t size = 0;
    while (pa_stream_peek(s, &data, &size) == 0 && size > 0) pa_stream_drop(s);
}

void onContextState(pa_context* c, void* userdata) {
    auto* st = static_cast<RecordState*>(userdata);
    auto state = pa_context_get_state(c);
    if (state == PA_CONTEXT_READY) {
        pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 1};
        st->stream = pa_stream_new(c, "test record stream", &spec, nullptr);
        pa_stream_set_state_callback(st->stream, onStreamState, st);
        pa_stream_set_read_callback(st->stream, onRead, st);
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        // Bytes per fragment: 48000 frames of 4 bytes, divided by 50, is 3840 bytes or 20 ms of
        // mono float sound.
        attr.fragsize = 48000 * 4 / 50;
        // With ADJUST_LATENCY the server tunes the device's latency towards fragsize. A corked
        // stream also becomes ready, so "ready" is printed although no sound flows.
        auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY |
                                                    (st->corked ? PA_STREAM_START_CORKED : PA_STREAM_NOFLAGS));
        pa_stream_connect_record(st->stream, st->device, &attr, flags);
    } else if (!PA_CONTEXT_IS_GOOD(state)) {
        pa_mainloop_quit(st->loop, 2);
    }
}

// End of file also makes the descriptor readable, so closing standard input lands here and ends
// the loop with 0.
void onStdin(pa_mainloop_api* api, pa_io_event*, int fd, pa_io_event_flags_t, void*) {
    char buffer[64];
    if (read(fd, buffer, sizeof buffer) <= 0) api->quit(api, 0);
}

int record(int argc, char** argv) {
    RecordState st;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--corked")
            st.corked = true;
        else if (a == "--device" && i + 1 < argc)
            st.device = argv[++i];
    }
    st.loop = pa_mainloop_new();
    auto* api = pa_mainloop_get_api(st.loop);
    pa_context* c = pa_context_new(api, "test recorder");
    // Set before connecting, so that no state change is missed; the stream is created only once
    // this callback sees the context ready.
    pa_context_set_state_callback(c, onContextState, &st);
    if (pa_context_connect(c, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return 2;
    api->io_new(api, 0, PA_IO_EVENT_INPUT, onStdin, nullptr);
    int ret = 0;
    // ret receives the value of whichever callback quit the loop: 0 for standard input, 2 for the
    // context, 3 for the stream.
    pa_mainloop_run(st.loop, &ret);
    // The stream is null if the context never became ready. Disconnecting can call onContextState
    // once more, which uses st and the loop, so the loop is freed last.
    if (st.stream) pa_stream_unref(st.stream);
    pa_context_disconnect(c);
    pa_context_unref(c);
    pa_mainloop_free(st.loop);
    return ret;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "window") == 0) return windows(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "record") == 0) return record(argc, argv);
    std::fprintf(stderr, "usage: %s window|record ...\n", argv[0]);
    return 1;
}
