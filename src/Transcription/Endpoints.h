#pragma once

#include "Core/SettingsEnums.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace murmelode {

// Where each cloud provider is reached: its public address unless the defaults
// store holds "endpoint." + the provider's raw value (a setting without a window;
// tests point the engines at a loopback server through it).
class Endpoints {
public:
    // Reads one defaults-store key; none when the key is unset.
    using Lookup = std::function<std::optional<std::string>(std::string_view key)>;

    // Without a lookup every provider has its public address.
    explicit Endpoints(Lookup lookup = {});

    // "https://api.…" without a path or trailing slash; empty for the on-device engine.
    static std::string_view publicAddress(TranscriptionProvider provider);
    // "endpoint." + the provider's raw value.
    static std::string key(TranscriptionProvider provider);

    // The override (trimmed, trailing slashes removed) when set and not blank,
    // else the public address. Call it where the lookup may be used (the main thread).
    std::string address(TranscriptionProvider provider) const;

private:
    Lookup lookup_;
};

}  // namespace murmelode
