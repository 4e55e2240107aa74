#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace murmelode {

// One record stream (source-output) of the sound server.
struct PulseRecordStream {
    std::uint32_t index = 0;
    std::uint32_t sourceIndex = 0;
    // application.process.id and application.process.binary as the client gave them.
    std::optional<int> pid;
    std::string processBinary;
    std::string applicationName;
    bool corked = false;
};

// Lists the sound server's record streams over one lazily opened connection.
// Every call is bounded by the time-out; a failed or late call drops the connection,
// which the next call opens again. Not thread-safe: one thread at a time.
class PulseRecordStreamList {
public:
    explicit PulseRecordStreamList(std::chrono::milliseconds timeout = std::chrono::milliseconds(250));
    ~PulseRecordStreamList();
    PulseRecordStreamList(const PulseRecordStreamList&) = delete;
    PulseRecordStreamList& operator=(const PulseRecordStreamList&) = delete;

    // Throws std::runtime_error when the server cannot be reached or does not answer in time.
    std::vector<PulseRecordStream> list();

private:
    struct Connection;
    std::chrono::milliseconds timeout_;
    std::unique_ptr<Connection> connection_;
};

}  // namespace murmelode
