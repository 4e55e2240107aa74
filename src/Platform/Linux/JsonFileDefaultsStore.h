#pragma once

#include "Core/DefaultsStore.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

namespace murmelode {

// A defaults domain kept as one JSON object in <folder>/<domain>.json, loaded once and
// rewritten whole (atomically) on every set. Keys the program does not know are kept.
// A file that cannot be read or parsed is renamed aside, with a time stamp, before the
// first write replaces it. Thread-safe.
class JsonFileDefaultsStore final : public DefaultsStore {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // Throws std::invalid_argument for a domain that is not a plain file name.
    JsonFileDefaultsStore(std::filesystem::path folder, std::string domain, Clock clock = nullptr);

    // $XDG_CONFIG_HOME/murmelode/defaults.
    static std::filesystem::path defaultFolder();

    std::optional<Value> userValue(std::string_view key) const override;
    // Throws std::invalid_argument for a value holding a number that is not finite.
    void set(std::string_view key, Value value) override;
    void remove(std::string_view key) override;
    Dictionary userValues() const override;
    std::optional<Dictionary> persistentDomain(std::string_view domain) const override;

    const std::filesystem::path& file() const { return file_; }

    static bool isValidDomainName(std::string_view domain);

private:
    void writeLocked();
    bool setAsideLocked();

    std::filesystem::path folder_;
    std::filesystem::path file_;
    Clock clock_;
    mutable std::mutex mutex_;
    Dictionary values_;
    bool unreadableOnDisk_ = false;
};

}  // namespace murmelode
