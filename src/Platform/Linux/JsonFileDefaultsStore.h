#pragma once

#include "Core/DefaultsStore.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

namespace murmelode {

// A defaults domain kept as one JSON object in <folder>/<domain>.json, loaded once.
// Sets change the values in memory at once and return; a writer thread of the
// store's own rewrites the whole file (atomically) with the latest values, in
// order. Sets that come while a write is waiting or under way are written together
// by the next one, so typing costs a few writes a second, and a process killed
// outright loses at most the sets of the last `coalesceSeconds` and the write under
// way, never an older value nor the file. Keys the program does not know are kept.
// A file that cannot be read or parsed is renamed aside, with a time stamp, before
// the first write replaces it. Thread-safe.
class JsonFileDefaultsStore final : public DefaultsStore {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // Throws std::invalid_argument for a domain that is not a plain file name.
    JsonFileDefaultsStore(std::filesystem::path folder, std::string domain, Clock clock = nullptr,
                          double coalesceSeconds = 0.25);
    // Writes what is left, waiting at most about 2 s for a disk that does not answer.
    ~JsonFileDefaultsStore() override;
    JsonFileDefaultsStore(const JsonFileDefaultsStore&) = delete;
    JsonFileDefaultsStore& operator=(const JsonFileDefaultsStore&) = delete;

    // $XDG_CONFIG_HOME/murmelode/defaults.
    static std::filesystem::path defaultFolder();

    std::optional<Value> userValue(std::string_view key) const override;
    // Throws std::invalid_argument for a value holding a number that is not finite.
    void set(std::string_view key, Value value) override;
    void remove(std::string_view key) override;
    Dictionary userValues() const override;
    std::optional<Dictionary> persistentDomain(std::string_view domain) const override;

    // Waits up to `timeoutSeconds` until every set so far is on disk (or its write
    // failed and was logged); true when nothing is left to write.
    bool flush(double timeoutSeconds);
    // flush() of every store of the process, within one time limit; what quitting calls.
    static bool flushAll(double timeoutSeconds);

    const std::filesystem::path& file() const;

    static bool isValidDomainName(std::string_view domain);

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace murmelode
