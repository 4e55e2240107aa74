/*
 * Probes GStreamer for "playbin" on the first call and keeps the answer, or answers false when
 * built without GStreamer.
 */
#include "Views/Components/MediaSupport.h"

#if MURMELODE_HAVE_GSTREAMER
#include <gst/gst.h>
#endif

namespace murmelode {

bool mediaPlaybackAvailable() {
#if MURMELODE_HAVE_GSTREAMER
    static const bool available = [] {
        if (!gst_init_check(nullptr, nullptr, nullptr)) return false;
        GstElementFactory* playbin = gst_element_factory_find("playbin");
        if (!playbin) return false;
        // The lookup returned a reference we own.
        gst_object_unref(playbin);
        return true;
    }();
    return available;
#else
    return false;
#endif
}

}  // namespace murmelode
