#include "Views/Components/MediaSupport.h"

#if MURMELODE_HAVE_GSTREAMER
#include <gst/gst.h>
#endif

#include <algorithm>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace murmelode {

#if MURMELODE_HAVE_GSTREAMER

namespace {

// GStreamer's start reads (or rebuilds) its plugin registry: a few hundred
// milliseconds that must not fall on the window's main thread.
bool findPlaybin() {
    if (!gst_init_check(nullptr, nullptr, nullptr)) return false;
    GstElementFactory* playbin = gst_element_factory_find("playbin");
    if (!playbin) return false;
    // Loading the element's plugin here spares the first player that too.
    if (GstPluginFeature* loaded = gst_plugin_feature_load(GST_PLUGIN_FEATURE(playbin))) gst_object_unref(loaded);
    gst_object_unref(playbin);
    return true;
}

std::shared_future<bool>& playbackCheck() {
    static std::mutex mutex;
    static std::shared_future<bool> check;
    std::lock_guard lock(mutex);
    if (!check.valid()) check = std::async(std::launch::async, findPlaybin).share();
    return check;
}

}  // namespace

#endif

void whenMediaPlaybackKnown(std::function<void(bool)> done) {
#if MURMELODE_HAVE_GSTREAMER
    // A copy of the answer's future: it outlives the static one at exit.
    std::thread([done = std::move(done), check = playbackCheck()] { done(check.get()); }).detach();
#else
    done(false);
#endif
}

bool mediaPlaybackAvailable() {
#if MURMELODE_HAVE_GSTREAMER
    return playbackCheck().get();
#else
    return false;
#endif
}

#if MURMELODE_HAVE_GSTREAMER

struct AudioOutputSink::State {
    std::vector<GstObject*> seen;  // bins built during the capture, held until it ends
    GstObject* output = nullptr;   // the output's outermost bin, held
    GstElement* sink = nullptr;    // its latest sound-server sink, held
    bool paced = true;
};

namespace {

// The registry the element hook reads; it runs on whichever thread adds an element.
std::mutex registryMutex;
std::vector<std::weak_ptr<AudioOutputSink::State>>& registry() {
    static auto* states = new std::vector<std::weak_ptr<AudioOutputSink::State>>;
    return *states;
}
thread_local AudioOutputSink::State* capturing = nullptr;

bool isServerSink(GstElement* element) {
    GstElementFactory* factory = gst_element_get_factory(element);
    return factory && g_strcmp0(GST_OBJECT_NAME(factory), "pulsesink") == 0;
}

void applyPacing(GstElement* sink, bool paced) { g_object_set(sink, "sync", paced ? TRUE : FALSE, nullptr); }

gboolean elementAdded(GSignalInvocationHint*, guint count, const GValue* params, gpointer) {
    if (count < 2) return TRUE;
    auto* bin = static_cast<GstObject*>(g_value_get_object(&params[0]));
    auto* element = static_cast<GstElement*>(g_value_get_object(&params[1]));
    if (!bin || !element) return TRUE;
    std::lock_guard lock(registryMutex);
    // Bins built on this thread during the capture; which is the output is decided
    // when it ends, once the output has put itself together.
    if (capturing && std::find(capturing->seen.begin(), capturing->seen.end(), bin) == capturing->seen.end())
        capturing->seen.push_back(GST_OBJECT(gst_object_ref(bin)));
    if (!isServerSink(element)) return TRUE;
    for (const auto& weak : registry()) {
        auto state = weak.lock();
        if (!state || !state->output) continue;
        if (bin != state->output && !gst_object_has_as_ancestor(bin, state->output)) continue;
        if (state->sink) gst_object_unref(state->sink);
        state->sink = GST_ELEMENT(gst_object_ref(element));
        applyPacing(element, state->paced);
        break;
    }
    return TRUE;
}

GstObject* outermost(GstObject* object) {
    GstObject* top = GST_OBJECT(gst_object_ref(object));
    while (GstObject* parent = gst_object_get_parent(top)) {
        gst_object_unref(top);
        top = parent;
    }
    return top;
}

bool holdsServerSink(GstObject* object) {
    if (GST_IS_ELEMENT(object) && isServerSink(GST_ELEMENT(object))) return true;
    if (!GST_IS_BIN(object)) return false;
    bool found = false;
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(object));
    GValue item = G_VALUE_INIT;
    while (!found && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        found = isServerSink(GST_ELEMENT(g_value_get_object(&item)));
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return found;
}

// The output is the outermost of the bins seen that holds a sound-server sink
// (the backend may have made and dropped others on the way), else the last one.
GstObject* chooseOutput(const std::vector<GstObject*>& seen) {
    GstObject* chosen = nullptr;
    for (GstObject* bin : seen) {
        GstObject* top = outermost(bin);
        const bool sink = holdsServerSink(top);
        if (chosen && !sink) {
            gst_object_unref(top);
            continue;
        }
        if (chosen) gst_object_unref(chosen);
        chosen = top;
        if (sink) break;
    }
    return chosen;
}

void installHook() {
    static const bool installed = [] {
        if (!mediaPlaybackAvailable()) return false;
        gpointer binClass = g_type_class_ref(GST_TYPE_BIN);  // kept: the hook needs the signal
        (void)binClass;
        const guint signal = g_signal_lookup("element-added", GST_TYPE_BIN);
        if (signal == 0) return false;
        g_signal_add_emission_hook(signal, 0, elementAdded, nullptr, nullptr);
        return true;
    }();
    (void)installed;
}

}  // namespace

AudioOutputSink::AudioOutputSink() : state_(std::make_shared<State>()) {
    installHook();
    std::lock_guard lock(registryMutex);
    auto& states = registry();
    states.erase(std::remove_if(states.begin(), states.end(), [](const auto& w) { return w.expired(); }), states.end());
    states.push_back(state_);
}

AudioOutputSink::~AudioOutputSink() {
    std::lock_guard lock(registryMutex);
    if (state_->sink) gst_object_unref(state_->sink);
    if (state_->output) gst_object_unref(state_->output);
    state_->sink = nullptr;
    state_->output = nullptr;
}

AudioOutputSink::Capture::Capture(AudioOutputSink& sink) {
    std::lock_guard lock(registryMutex);
    capturing = sink.state_.get();
}

AudioOutputSink::Capture::~Capture() {
    std::lock_guard lock(registryMutex);
    AudioOutputSink::State* state = capturing;
    capturing = nullptr;
    if (!state) return;
    if (!state->output) state->output = chooseOutput(state->seen);
    for (GstObject* bin : state->seen) gst_object_unref(bin);
    state->seen.clear();
    // A sink the output made before it was known as the output.
    if (state->output && !state->sink) {
        GstIterator* it = gst_bin_iterate_recurse(GST_BIN(state->output));
        GValue item = G_VALUE_INIT;
        while (!state->sink && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
            auto* element = GST_ELEMENT(g_value_get_object(&item));
            if (isServerSink(element)) state->sink = GST_ELEMENT(gst_object_ref(element));
            g_value_reset(&item);
        }
        g_value_unset(&item);
        gst_iterator_free(it);
        if (state->sink) applyPacing(state->sink, state->paced);
    }
}

void AudioOutputSink::setPacedByClock(bool paced) {
    std::lock_guard lock(registryMutex);
    if (state_->paced == paced) return;
    state_->paced = paced;
    if (state_->sink) applyPacing(state_->sink, paced);
}

bool AudioOutputSink::found() const {
    std::lock_guard lock(registryMutex);
    return state_->output && state_->sink;
}

#else

struct AudioOutputSink::State {};
AudioOutputSink::AudioOutputSink() = default;
AudioOutputSink::~AudioOutputSink() = default;
AudioOutputSink::Capture::Capture(AudioOutputSink&) {}
AudioOutputSink::Capture::~Capture() = default;
void AudioOutputSink::setPacedByClock(bool) {}
bool AudioOutputSink::found() const { return false; }

#endif

}  // namespace murmelode
