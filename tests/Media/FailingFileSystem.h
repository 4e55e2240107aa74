#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace murmelode::testing {

// One read-only file served by a small FUSE file system of our own, whose reads
// from a byte offset on fail with EIO: a disk or network folder that fails while
// a file is read. Needs the right to mount (root in a container); mount() returns
// null without it.
class FailingFileSystem {
public:
    static std::unique_ptr<FailingFileSystem> mount(const std::filesystem::path& mountPoint, std::string name,
                                                    std::string content, std::int64_t failFrom);
    ~FailingFileSystem();
    FailingFileSystem(const FailingFileSystem&) = delete;
    FailingFileSystem& operator=(const FailingFileSystem&) = delete;

    std::filesystem::path file() const { return mountPoint_ / name_; }
    int failedReads() const { return failedReads_.load(); }

private:
    FailingFileSystem() = default;
    void serve();

    std::filesystem::path mountPoint_;
    std::string name_;
    std::string content_;
    std::int64_t failFrom_ = 0;
    int fd_ = -1;
    std::atomic<int> failedReads_{0};
    std::thread thread_;
};

}  // namespace murmelode::testing
