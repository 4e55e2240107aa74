#include "Platform/Linux/JsonFileDefaultsStore.h"

#include "Core/AtomicFile.h"
#include "Core/JsonCoding.h"
#include "Core/Log.h"
#include "Platform/Linux/XdgDirectories.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <stdexcept>
#include <thread>
#include <vector>

namespace murmelode {

namespace {

enum class FileState { missing, loaded, unreadable };

struct LoadResult {
    FileState state = FileState::missing;
    DefaultsStore::Dictionary values;
};

// Tells a file that is absent, which may simply be created, from one that is present but unusable,
// which must be preserved before any write.
LoadResult loadFile(const std::filesystem::path& file) {
    LoadResult result;
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the S_ISREG test then
    // rejects whatever is not a regular file.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        result.state = errno == ENOENT ? FileState::missing : FileState::unreadable;
        return result;
    }
    std::string bytes;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok) {
        char buffer[65536];
        for (;;) {
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) ok = false;
            if (n <= 0) break;
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    // Set before parsing, so that each early return and the swallowed exception below report
    // unreadable; only a complete conversion changes it to loaded.
    result.state = FileState::unreadable;
    if (!ok) return result;
    try {
        // A file nested too deep to copy safely is as unreadable as a broken one.
        auto parsed = JsonCoding::read(bytes);
        if (!parsed || !parsed->is_object()) return result;
        result.values = parsed->get<DefaultsStore::Dictionary>();
        result.state = FileState::loaded;
    } catch (const nlohmann::json::exception&) {
    }
    return result;
}

// Searches arrays and objects recursively, because the JSON writer would turn a NaN or infinity
// into null and lose the value.
bool holdsNonFinite(const nlohmann::json& v) {
    if (v.is_number_float()) return !std::isfinite(v.get<double>());
    if (v.is_structured())
        for (const auto& child : v)
            if (holdsNonFinite(child)) return true;
    return false;
}

std::string timeStamp(std::chrono::system_clock::time_point t) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(t);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

}  // namespace

struct JsonFileDefaultsStore::State {
    std::filesystem::path folder;
    std::filesystem::path file;
    Clock clock;
    double coalesceSeconds = 0;

    std::mutex mutex;
    std::condition_variable wake;  // a set, a flush waiting, or stopping
    std::condition_variable idle;  // a write ended, or the writer left
    Dictionary values;
    std::uint64_t changes = 0;  // sets and removals so far
    std::uint64_t written = 0;  // how many of them the last ended write held
    bool writing = false;
    int flushers = 0;
    bool stopping = false;
    bool exited = false;
    // Only the writer thread touches this once the store is made.
    bool unreadableOnDisk = false;

    // Hurries the writer and waits until every set so far is written.
    bool flushUntil(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex);
        ++flushers;
        wake.notify_all();
        idle.wait_until(lock, deadline, [&] { return exited || (written == changes && !writing); });
        --flushers;
        return written == changes;
    }

    static void run(std::shared_ptr<State> self) {
        std::unique_lock lock(self->mutex);
        for (;;) {
            self->wake.wait(lock, [&] { return self->stopping || self->changes != self->written; });
            if (self->changes == self->written) break;  // stopping, and nothing left
            // A burst of sets (typing) goes out as one write, unless someone waits for it.
            if (self->coalesceSeconds > 0)
                self->wake.wait_for(lock, std::chrono::duration<double>(self->coalesceSeconds),
                                    [&] { return self->stopping || self->flushers > 0; });
            Dictionary snapshot = self->values;
            const std::uint64_t upTo = self->changes;
            self->writing = true;
            lock.unlock();
            self->write(snapshot);
            lock.lock();
            self->written = upTo;
            self->writing = false;
            self->idle.notify_all();
        }
        self->exited = true;
        self->idle.notify_all();
    }

    bool setAside() {
        const std::string base = file.string() + ".unreadable-" + timeStamp(clock());
        for (int n = 1; n < 1000; ++n) {
            std::string aside = n == 1 ? base : base + "-" + std::to_string(n);
            int rc = ::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE);
            if (rc != 0 && errno == EINVAL) {  // no such flag on this file system
                struct stat st {};
                if (::lstat(aside.c_str(), &st) == 0) continue;
                rc = ::rename(file.c_str(), aside.c_str());
            }
            if (rc == 0) {
                Log::line("the settings file " + file.string() + " could not be read; it was kept as " + aside);
                return true;
            }
            if (errno == EEXIST) continue;
            if (errno == ENOENT) return true;  // gone meanwhile: nothing to keep
            std::error_code ec(errno, std::generic_category());
            Log::line("couldn't set aside the unreadable settings file " + file.string() + ": " + ec.message());
            return false;
        }
        return false;
    }

    void write(const Dictionary& snapshot) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (unreadableOnDisk) {
            // Never overwrite what could not be read: it stays beside the new file.
            if (!setAside()) return;
            unreadableOnDisk = false;
        }
        try {
            std::string text = nlohmann::json(snapshot).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
            text.push_back('\n');
            writeFileAtomically(file, text);
        } catch (const std::exception& e) {
            Log::line(std::string("couldn't write the settings file: ") + e.what());
        }
    }
};

namespace {

std::chrono::steady_clock::time_point deadlineAfter(double seconds) {
    return std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                  std::chrono::duration<double>(std::max(seconds, 0.0)));
}

// Every store of the process, for the flush at exit.
std::mutex& registryMutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::vector<std::weak_ptr<JsonFileDefaultsStore::State>>& registry() {
    static auto* stores = new std::vector<std::weak_ptr<JsonFileDefaultsStore::State>>;
    return *stores;
}

}  // namespace

JsonFileDefaultsStore::JsonFileDefaultsStore(std::filesystem::path folder, std::string domain, Clock clock,
                                             double coalesceSeconds)
    : state_(std::make_shared<State>()) {
    if (!isValidDomainName(domain)) throw std::invalid_argument("Not a defaults domain name: " + domain);
    state_->folder = std::move(folder);
    state_->clock = clock ? std::move(clock) : Clock(std::chrono::system_clock::now);
    state_->coalesceSeconds = coalesceSeconds;
    state_->file = state_->folder / (domain + ".json");
    auto loaded = loadFile(state_->file);
    state_->values = std::move(loaded.values);
    state_->unreadableOnDisk = loaded.state == FileState::unreadable;
    std::thread(&State::run, state_).detach();
    std::lock_guard lock(registryMutex());
    auto& stores = registry();
    std::erase_if(stores, [](const auto& weak) { return weak.expired(); });
    stores.push_back(state_);
}

JsonFileDefaultsStore::~JsonFileDefaultsStore() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_all();
    std::unique_lock lock(state_->mutex);
    if (!state_->idle.wait_for(lock, std::chrono::seconds(2), [&] { return state_->exited; }))
        Log::line("the settings file " + state_->file.string() + " was not written in time; its last changes are lost");
}

std::filesystem::path JsonFileDefaultsStore::defaultFolder() { return Xdg::configHome() / "murmelode" / "defaults"; }

const std::filesystem::path& JsonFileDefaultsStore::file() const { return state_->file; }

// Refusing "/" and a leading dot keeps the file inside the folder. The 200-byte limit leaves room
// for the longest name set aside: 200 + 5 for ".json" + 12 for ".unreadable-" + 15 for the time +
// 4 for "-999" makes 236, under the usual limit of 255.
bool JsonFileDefaultsStore::isValidDomainName(std::string_view domain) {
    if (domain.empty() || domain.size() > 200 || domain.front() == '.') return false;
    for (char c : domain)
        if (c == '/' || c == '\0') return false;
    return true;
}

std::optional<DefaultsStore::Value> JsonFileDefaultsStore::userValue(std::string_view key) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->values.find(std::string(key));
    if (it == state_->values.end()) return std::nullopt;
    return it->second;
}

void JsonFileDefaultsStore::set(std::string_view key, Value value) {
    if (value.is_null()) {
        remove(key);
        return;
    }
    if (holdsNonFinite(value)) throw std::invalid_argument("Defaults can't hold a number that is not finite");
    {
        std::lock_guard lock(state_->mutex);
        state_->values[std::string(key)] = std::move(value);
        ++state_->changes;
    }
    state_->wake.notify_all();
}

void JsonFileDefaultsStore::remove(std::string_view key) {
    {
        std::lock_guard lock(state_->mutex);
        state_->values.erase(std::string(key));
        ++state_->changes;
    }
    state_->wake.notify_all();
}

DefaultsStore::Dictionary JsonFileDefaultsStore::userValues() const {
    std::lock_guard lock(state_->mutex);
    return state_->values;
}

std::optional<DefaultsStore::Dictionary> JsonFileDefaultsStore::persistentDomain(std::string_view domain) const {
    if (!isValidDomainName(domain)) return std::nullopt;
    auto loaded = loadFile(state_->folder / (std::string(domain) + ".json"));
    if (loaded.state != FileState::loaded) return std::nullopt;
    return loaded.values;
}

bool JsonFileDefaultsStore::flush(double timeoutSeconds) { return state_->flushUntil(deadlineAfter(timeoutSeconds)); }

bool JsonFileDefaultsStore::flushAll(double timeoutSeconds) {
    std::vector<std::shared_ptr<State>> stores;
    {
        std::lock_guard lock(registryMutex());
        for (const auto& weak : registry())
            if (auto state = weak.lock()) stores.push_back(std::move(state));
    }
    const auto deadline = deadlineAfter(timeoutSeconds);
    bool all = true;
    for (const auto& state : stores) all = state->flushUntil(deadline) && all;
    return all;
}

}  // namespace murmelode
