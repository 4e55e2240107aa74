// Typing a model name into a settings field, one set per keystroke, as the
// Transcription pane does: the longest and the median time one set holds up the
// thread that makes it (the window's main thread), against a store that rewrites
// the whole file, with its fsyncs, inside each set (what every set cost before the
// writer thread). The file lives in the build folder, on a real disk where there
// is one.
//
// Usage: settings_typing_bench [keystrokes = 300] [folder = ./settings-bench]
// Besides the readable lines it prints one "BENCH <name> ours=<x> ref=<y> unit=<u>"
// line per figure, which scripts/bench collects.

#include "Core/AtomicFile.h"
#include "Platform/Linux/JsonFileDefaultsStore.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace murmelode;

namespace {

using Clock = std::chrono::steady_clock;

// The earlier behaviour: the whole file written and synced inside set().
class WriteInsideSet final : public DefaultsStore {
public:
    explicit WriteInsideSet(std::filesystem::path file) : file_(std::move(file)) {}
    std::optional<Value> userValue(std::string_view key) const override {
        auto it = values_.find(std::string(key));
        if (it == values_.end()) return std::nullopt;
        return it->second;
    }
    void set(std::string_view key, Value value) override {
        values_[std::string(key)] = std::move(value);
        writeFileAtomically(file_, nlohmann::json(values_).dump(2) + "\n");
    }
    void remove(std::string_view key) override { values_.erase(std::string(key)); }
    Dictionary userValues() const override { return values_; }
    std::optional<Dictionary> persistentDomain(std::string_view) const override { return std::nullopt; }

private:
    std::filesystem::path file_;
    Dictionary values_;
};

struct Figures {
    double longestMs = 0;
    double medianMs = 0;
};

Figures typeInto(DefaultsStore& store, int keystrokes) {
    // A settings file of a usual size: every setting present.
    for (int i = 0; i < 25; ++i) store.set("setting" + std::to_string(i), "value " + std::to_string(i));
    std::vector<double> times;
    std::string typed;
    for (int i = 0; i < keystrokes; ++i) {
        typed.push_back(char('a' + i % 26));
        auto start = Clock::now();
        store.set("models", nlohmann::json::object({{"openAI", typed}}));
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        // Back to back, closer than any typing: the hardest case for the writer.
    }
    std::sort(times.begin(), times.end());
    return {times.back(), times[times.size() / 2]};
}

}  // namespace

int main(int argc, char** argv) {
    const int keystrokes = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;
    const std::filesystem::path folder = argc > 2 ? argv[2] : "settings-bench";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);

    Figures before;
    {
        WriteInsideSet store(folder / "before.json");
        before = typeInto(store, keystrokes);
    }
    Figures ours;
    {
        JsonFileDefaultsStore store(folder, "typing");
        ours = typeInto(store, keystrokes);
        if (!store.flush(10)) std::printf("the writer did not finish within 10 s\n");
    }
    std::filesystem::remove_all(folder);

    std::printf("%d keystrokes: longest set %.3f ms (before %.3f ms), median %.4f ms (before %.4f ms)\n", keystrokes,
                ours.longestMs, before.longestMs, ours.medianMs, before.medianMs);
    std::printf("BENCH settings_typing_longest_set ours=%.3f ref=%.3f unit=ms\n", ours.longestMs, before.longestMs);
    std::printf("BENCH settings_typing_median_set ours=%.4f ref=%.4f unit=ms\n", ours.medianMs, before.medianMs);
    return 0;
}
