/*
 * Speaks the kernel's FUSE protocol directly over /dev/fuse to offer a folder with one file whose
 * reads fail from a chosen offset on. mount() opens the device, mounts with that descriptor and
 * starts a thread in serve(), which reads one request at a time and writes back a reply carrying
 * the request's id. The destructor unmounts, which makes the thread's read fail and so ends the
 * loop, then joins the thread and closes the device. Name, content and offset are set before the
 * thread starts and do not change afterwards; the failure counter is shared while it runs and is
 * therefore atomic.
 */
#include "Media/FailingFileSystem.h"

#include <fcntl.h>
#include <linux/fuse.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace murmelode::testing {

namespace {

constexpr std::uint64_t rootNode = FUSE_ROOT_ID;
// LOOKUP hands this number to the kernel, which sends it back in later requests about the file. It
// must differ from the root's id.
constexpr std::uint64_t fileNode = 2;

}  // namespace

std::unique_ptr<FailingFileSystem> FailingFileSystem::mount(const std::filesystem::path& mountPoint, std::string name,
                                                            std::string content, std::int64_t failFrom) {
    std::unique_ptr<FailingFileSystem> fs(new FailingFileSystem);
    fs->mountPoint_ = mountPoint;
    fs->name_ = std::move(name);
    fs->content_ = std::move(content);
    fs->failFrom_ = failFrom;
    fs->fd_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fs->fd_ < 0) return nullptr;
    std::filesystem::create_directories(mountPoint);
    // The kernel requires these four options. rootmode is the root's file type in octal, and 40000
    // stands for a directory.
    const std::string options = "fd=" + std::to_string(fs->fd_) +
                                ",rootmode=40000,user_id=" + std::to_string(::getuid()) +
                                ",group_id=" + std::to_string(::getgid());
    if (::mount("murmelode-test", mountPoint.c_str(), "fuse.murmelode-test", MS_NOSUID | MS_NODEV, options.c_str()) !=
        0) {
        ::close(fs->fd_);
        // Tells the destructor that there is nothing to unmount, join or close.
        fs->fd_ = -1;
        return nullptr;
    }
    // The thread may use the raw pointer because the destructor joins it before the object goes
    // away.
    fs->thread_ = std::thread([raw = fs.get()] { raw->serve(); });
    return fs;
}

FailingFileSystem::~FailingFileSystem() {
    if (fd_ < 0) return;
    ::umount2(mountPoint_.c_str(), MNT_DETACH);
    // The join has to follow the unmount, or the thread would stay blocked in its read. A file
    // still open on the mount keeps the file system alive and the join waiting, so readers must
    // close theirs first.
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
}

void FailingFileSystem::serve() {
    // The kernel refuses a read into a buffer that is too small for its largest request, so this
    // has to stay above the max_write of 128 KiB announced in FUSE_INIT.
    std::vector<char> buffer(FUSE_MIN_READ_BUFFER + 256 * 1024);
    auto attributes = [&](std::uint64_t node) {
        fuse_attr a{};
        a.ino = node;
        if (node == rootNode) {
            a.mode = S_IFDIR | 0755;
            a.nlink = 2;
        } else {
            a.mode = S_IFREG | 0644;
            a.nlink = 1;
            a.size = content_.size();
            // Blocks are counted in units of 512 bytes, rounded up: 513 bytes give (513 + 511) /
            // 512 = 2.
            a.blocks = (content_.size() + 511) / 512;
        }
        a.uid = ::getuid();
        a.gid = ::getgid();
        a.blksize = 4096;
        return a;
    };
    for (;;) {
        const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return;  // unmounted
        }
        if (got < static_cast<ssize_t>(sizeof(fuse_in_header))) continue;
        fuse_in_header in{};
        std::memcpy(&in, buffer.data(), sizeof in);
        const char* body = buffer.data() + sizeof in;
        // A reply has to go out in a single write, so header and data are joined first. Errors are
        // negative errno values and carry no data; len must match the bytes written.
        auto reply = [&](int error, const void* data, std::size_t size) {
            fuse_out_header out{};
            out.unique = in.unique;
            out.error = error;
            out.len = static_cast<std::uint32_t>(sizeof out + (error == 0 ? size : 0));
            std::vector<char> message(out.len);
            std::memcpy(message.data(), &out, sizeof out);
            if (error == 0 && size > 0) std::memcpy(message.data() + sizeof out, data, size);
            (void)!::write(fd_, message.data(), message.size());
        };
        switch (in.opcode) {
            case FUSE_INIT: {
                fuse_init_in init{};
                // The length of this body depends on the kernel's protocol version, so no more is
                // copied than both the struct and the received message hold.
                std::memcpy(&init, body, std::min(sizeof init, static_cast<std::size_t>(got) - sizeof in));
                fuse_init_out out{};
                out.major = FUSE_KERNEL_VERSION;
                out.minor = FUSE_KERNEL_MINOR_VERSION;
                out.max_readahead = init.max_readahead;
                out.max_background = 16;
                out.congestion_threshold = 12;
                out.max_write = 128 * 1024;
                out.time_gran = 1;
                reply(0, &out, sizeof out);
                break;
            }
            case FUSE_LOOKUP: {
                // The body of a lookup is the name, ending in a null byte. With one file in the
                // root, any other name or parent does not exist.
                if (in.nodeid != rootNode || name_ != body) {
                    reply(-ENOENT, nullptr, 0);
                    break;
                }
                fuse_entry_out out{};
                out.nodeid = fileNode;
                out.generation = 1;
                // The validity times in the reply stay zero, so the kernel asks again instead of
                // caching the name and its attributes.
                out.attr = attributes(fileNode);
                reply(0, &out, sizeof out);
                break;
            }
            case FUSE_GETATTR: {
                fuse_attr_out out{};
                out.attr = attributes(in.nodeid);
                reply(0, &out, sizeof out);
                break;
            }
            case FUSE_OPEN: {
                fuse_open_out out{};
                out.fh = 1;
                out.open_flags = FOPEN_DIRECT_IO;  // every read reaches us, none is served from a cache
                reply(0, &out, sizeof out);
                break;
            }
            case FUSE_READ: {
                fuse_read_in r{};
                std::memcpy(&r, body, sizeof r);
                const auto offset = static_cast<std::int64_t>(r.offset);
                const auto size = static_cast<std::int64_t>(content_.size());
                if (offset >= failFrom_) {
                    ++failedReads_;
                    reply(-EIO, nullptr, 0);
                    break;
                }
                // A read that crosses the limit is cut short and only the next one fails. With
                // 5000 bytes and failFrom_ 1000, 200 bytes wanted at 900 give end = 1000 and a
                // reply of 100 bytes; the read at 1000 gets EIO. Past the end of the content the
                // difference is negative, and the empty reply means end of file.
                const std::int64_t end = std::min({offset + static_cast<std::int64_t>(r.size), size, failFrom_});
                reply(0, content_.data() + offset, static_cast<std::size_t>(std::max<std::int64_t>(0, end - offset)));
                break;
            }
            case FUSE_RELEASE:
            case FUSE_FLUSH:
            case FUSE_DESTROY: reply(0, nullptr, 0); break;
            case FUSE_FORGET:
            case FUSE_BATCH_FORGET:
            case FUSE_INTERRUPT: break;  // no answer expected
            // ENOSYS tells the kernel that the operation is not offered here.
            default: reply(-ENOSYS, nullptr, 0); break;
        }
    }
}

}  // namespace murmelode::testing
