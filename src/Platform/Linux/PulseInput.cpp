#include "Platform/Linux/PulseInput.h"

#include <pulse/pulseaudio.h>

#include <stdexcept>

namespace murmelode {

PulseInput::PulseInput(PulseConnection& connection, Options options, Handlers handlers,
                       std::function<MediaTime()> hostTime)
    : connection_(connection),
      options_(std::move(options)),
      handlers_(std::move(handlers)),
      hostTime_(std::move(hostTime)),
      clock_(options_.sampleRate) {
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_FLOAT32LE;
    spec.rate = static_cast<std::uint32_t>(options_.sampleRate);
    spec.channels = static_cast<std::uint8_t>(options_.channels);
    pa_channel_map map{};
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);

    stream_ = pa_stream_new(connection_.context(), options_.streamName.c_str(), &spec, &map);
    if (!stream_) throw std::runtime_error("The sound server refused a record stream: " + connection_.lastError());
    pa_stream_set_state_callback(stream_, &PulseInput::stateChanged, this);
    pa_stream_set_read_callback(stream_, &PulseInput::readable, this);
    pa_stream_set_overflow_callback(stream_, &PulseInput::overflowed, this);
    pa_stream_set_latency_update_callback(stream_, &PulseInput::timingUpdated, this);

    if (options_.monitorSinkInput && pa_stream_set_monitor_stream(stream_, *options_.monitorSinkInput) < 0) {
        std::string reason = connection_.lastError();
        pa_stream_unref(stream_);
        throw std::runtime_error("The sound server refused to monitor a playback stream: " + reason);
    }

    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(
        pa_usec_to_bytes(static_cast<pa_usec_t>(options_.fragmentMilliseconds) * PA_USEC_PER_MSEC, &spec));
    attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);

    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                                PA_STREAM_AUTO_TIMING_UPDATE);
    if (options_.monitorSinkInput) flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_DONT_MOVE);
    if (options_.startCorked) flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_START_CORKED);
    const char* device = options_.device.empty() ? nullptr : options_.device.c_str();
    if (pa_stream_connect_record(stream_, device, &attr, flags) < 0) {
        std::string reason = connection_.lastError();
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_set_overflow_callback(stream_, nullptr, nullptr);
        pa_stream_set_latency_update_callback(stream_, nullptr, nullptr);
        pa_stream_unref(stream_);
        throw std::runtime_error("The sound server refused a record stream: " + reason);
    }
}

PulseInput::~PulseInput() {
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_overflow_callback(stream_, nullptr, nullptr);
    pa_stream_set_latency_update_callback(stream_, nullptr, nullptr);
    auto state = pa_stream_get_state(stream_);
    if (state == PA_STREAM_READY || state == PA_STREAM_CREATING) pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
}

bool PulseInput::isReady() const { return pa_stream_get_state(stream_) == PA_STREAM_READY; }

void PulseInput::stateChanged(pa_stream* stream, void* userdata) {
    auto* self = static_cast<PulseInput*>(userdata);
    auto state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY) {
        if (self->handlers_.onReady) self->handlers_.onReady();
    } else if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && !self->failed_) {
        self->failed_ = true;
        std::string reason = state == PA_STREAM_FAILED ? self->connection_.lastError() : "the stream was ended";
        if (self->handlers_.onFailed) self->handlers_.onFailed(reason);
    }
}

void PulseInput::overflowed(pa_stream*, void* userdata) { static_cast<PulseInput*>(userdata)->clock_.markBreak(); }

void PulseInput::timingUpdated(pa_stream*, void* userdata) { static_cast<PulseInput*>(userdata)->timingFresh_ = true; }

void PulseInput::readable(pa_stream* stream, std::size_t, void* userdata) {
    auto* self = static_cast<PulseInput*>(userdata);
    const auto frameBytes = static_cast<std::size_t>(self->options_.channels) * sizeof(float);
    auto now = self->hostTime_();

    std::optional<MediaTime> measured;
    auto readableBytes = pa_stream_readable_size(stream);
    if (self->options_.isMonitor) {
        // A monitor receives the data as it is mixed: the first readable sample
        // was mixed the source's latency before it entered the buffer, and
        // everything readable has waited since. pa_stream_get_latency would add
        // the monitored output's own latency (when the sound will be heard), a
        // few hundred milliseconds on a null sink.
        if (readableBytes != static_cast<std::size_t>(-1)) {
            auto waiting = MediaTime(static_cast<std::int64_t>(readableBytes / frameBytes), self->options_.sampleRate);
            std::int64_t sourceUsec = 0;
            if (const pa_timing_info* timing = pa_stream_get_timing_info(stream)) {
                sourceUsec = static_cast<std::int64_t>(timing->source_usec + timing->transport_usec);
            }
            measured = now - waiting - MediaTime::fromNanoseconds(sourceUsec * 1000);
        }
    } else if (self->clock_.needsAnchor() || self->timingFresh_) {
        // The first readable sample was recorded `latency` ago: the source's
        // latency plus what waits in the buffer. Between the server's timing
        // reports this is interpolated, and on a virtual input, or in a
        // stream's first seconds, the interpolated time may stand still for
        // seconds: the samples would seem ever younger and the clock would
        // re-anchor ahead again and again, leaving holes. So, once anchored,
        // the clock is checked only against a fresh report.
        self->timingFresh_ = false;
        pa_usec_t latency = 0;
        int negative = 0;
        if (pa_stream_get_latency(stream, &latency, &negative) == 0) {
            auto ns = static_cast<std::int64_t>(latency) * 1000;
            measured = now - MediaTime::fromNanoseconds(negative ? -ns : ns);
        } else if (readableBytes != static_cast<std::size_t>(-1)) {
            // No timing yet: the buffer itself is the best guess.
            measured =
                now - MediaTime(static_cast<std::int64_t>(readableBytes / frameBytes), self->options_.sampleRate);
        }
    }

    bool first = true;
    while (pa_stream_readable_size(stream) > 0 && pa_stream_readable_size(stream) != static_cast<std::size_t>(-1)) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) break;
        auto frames = static_cast<std::int64_t>(bytes / frameBytes);
        if (!data) {
            self->clock_.skip(frames);
        } else if (frames > 0) {
            auto start = self->clock_.stamp(frames, first ? measured : std::nullopt);
            first = false;
            if (self->handlers_.onData) {
                self->handlers_.onData(
                    std::span<const float>(static_cast<const float*>(data),
                                           static_cast<std::size_t>(frames * self->options_.channels)),
                    start);
            }
        }
        pa_stream_drop(stream);
    }
}

}  // namespace murmelode
