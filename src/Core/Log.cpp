/*
 * Prefixes each message and hands it to the installed sink, or else to stderr, under one mutex so
 * that lines do not mix.
 */
#include "Core/Log.h"

#include <cstdio>
#include <mutex>

namespace murmelode::Log {

namespace {
std::mutex& logMutex() {
    static std::mutex m;
    return m;
}
std::function<void(const std::string&)>& sinkSlot() {
    static auto* s = new std::function<void(const std::string&)>();
    return *s;
}
}  // namespace

void line(std::string_view message) {
    std::string text = "Murmelode: ";
    text.append(message);
    std::lock_guard lock(logMutex());
    if (auto& sink = sinkSlot()) {
        // Runs with the mutex held, so a sink must not call line or setSink itself.
        sink(text);
        return;
    }
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

void setSink(std::function<void(const std::string&)> sink) {
    std::lock_guard lock(logMutex());
    sinkSlot() = std::move(sink);
}

}  // namespace murmelode::Log
