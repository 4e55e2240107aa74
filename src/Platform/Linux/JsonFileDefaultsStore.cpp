/*
 * Keeps one settings domain in memory and mirrors it to a JSON file. The constructor reads the
 * file once; later reads are answered from the map, and each change alters the map and then writes
 * it out whole, all under one mutex. A file that exists but could not be read sets a flag, which
 * makes the next write rename that file before a new one takes its place. Disk failures while
 * saving are logged and not thrown, so memory can be ahead of the disk until a later write
 * succeeds.
 */
#include "Platform/Linux/JsonFileDefaultsStore.h"

#include "Core/AtomicFile.h"
#include "Core/JsonCoding.h"
#include "Core/Log.h"
#include "Platform/Linux/XdgDirectories.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <ctime>
#include <stdexcept>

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

JsonFileDefaultsStore::JsonFileDefaultsStore(std::filesystem::path folder, std::string domain, Clock clock)
    : folder_(std::move(folder)), clock_(clock ? std::move(clock) : Clock(std::chrono::system_clock::now)) {
    // The check comes before the name is joined to the folder, so a bad name never reaches the
    // file system.
    if (!isValidDomainName(domain)) throw std::invalid_argument("Not a defaults domain name: " + domain);
    file_ = folder_ / (domain + ".json");
    auto loaded = loadFile(file_);
    values_ = std::move(loaded.values);
    unreadableOnDisk_ = loaded.state == FileState::unreadable;
}

std::filesystem::path JsonFileDefaultsStore::defaultFolder() { return Xdg::configHome() / "murmelode" / "defaults"; }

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
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::string(key));
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

void JsonFileDefaultsStore::set(std::string_view key, Value value) {
    if (value.is_null()) {
        // Must run before the lock is taken: remove() locks the same non-recursive mutex.
        remove(key);
        return;
    }
    if (holdsNonFinite(value)) throw std::invalid_argument("Defaults can't hold a number that is not finite");
    std::lock_guard lock(mutex_);
    values_[std::string(key)] = std::move(value);
    writeLocked();
}

void JsonFileDefaultsStore::remove(std::string_view key) {
    std::lock_guard lock(mutex_);
    values_.erase(std::string(key));
    writeLocked();
}

DefaultsStore::Dictionary JsonFileDefaultsStore::userValues() const {
    std::lock_guard lock(mutex_);
    return values_;
}

// Reads the disk anew on each call, even for this store's own domain, and gives none for a missing
// file as well as an unreadable one.
std::optional<DefaultsStore::Dictionary> JsonFileDefaultsStore::persistentDomain(std::string_view domain) const {
    if (!isValidDomainName(domain)) return std::nullopt;
    auto loaded = loadFile(folder_ / (std::string(domain) + ".json"));
    if (loaded.state != FileState::loaded) return std::nullopt;
    return loaded.values;
}

// Needs mutex_ held. Tries the plain stamped name, then "-2" up to "-999", and returns true once
// nothing is left at file_ to lose.
bool JsonFileDefaultsStore::setAsideLocked() {
    const std::string base = file_.string() + ".unreadable-" + timeStamp(clock_());
    for (int n = 1; n < 1000; ++n) {
        std::string aside = n == 1 ? base : base + "-" + std::to_string(n);
        int rc = ::renameat2(AT_FDCWD, file_.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE);
        if (rc != 0 && errno == EINVAL) {  // no such flag on this file system
            struct stat st {};
            // Without the flag a rename would replace an existing target, so a taken name is
            // skipped by hand.
            if (::lstat(aside.c_str(), &st) == 0) continue;
            rc = ::rename(file_.c_str(), aside.c_str());
        }
        if (rc == 0) {
            Log::line("the settings file " + file_.string() + " could not be read; it was kept as " + aside);
            return true;
        }
        if (errno == EEXIST) continue;
        if (errno == ENOENT) return true;  // gone meanwhile: nothing to keep
        std::error_code ec(errno, std::generic_category());
        Log::line("couldn't set aside the unreadable settings file " + file_.string() + ": " + ec.message());
        return false;
    }
    return false;
}

// Needs mutex_ held. A folder that cannot be created is not reported here; the write that follows
// fails and is logged.
void JsonFileDefaultsStore::writeLocked() {
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    if (unreadableOnDisk_) {
        // Never overwrite what could not be read: it stays beside the new file.
        if (!setAsideLocked()) return;
        unreadableOnDisk_ = false;
    }
    try {
        // The replace handler substitutes invalid UTF-8; the default one would throw, and a single
        // bad string would block the saving of all settings.
        std::string text = nlohmann::json(values_).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
        text.push_back('\n');
        writeFileAtomically(file_, text);
    } catch (const std::exception& e) {
        Log::line(std::string("couldn't write the settings file: ") + e.what());
    }
}

}  // namespace murmelode
