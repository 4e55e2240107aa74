/*
 * Logs the paths it is asked to move behind a mutex, and throws once a failure message has been
 * set.
 */
#pragma once

#include "Core/Trash.h"

#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace murmelode::test {

// Records what it is asked to move and moves nothing; fails on request.
class FakeTrash final : public Trash {
public:
    void moveToTrash(const std::filesystem::path& item) override {
        std::lock_guard lock(mutex_);
        // Logged before the failure check, so a refused move shows up in moved() too.
        moved_.push_back(item);
        if (!failure_.empty()) throw std::runtime_error(failure_);
    }
    void failWith(std::string message) {
        std::lock_guard lock(mutex_);
        // Stays in force for later moves; an empty message turns failing off again.
        failure_ = std::move(message);
    }
    std::vector<std::filesystem::path> moved() const {
        std::lock_guard lock(mutex_);
        return moved_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::filesystem::path> moved_;
    std::string failure_;
};

}  // namespace murmelode::test
