/*
 * Creates, writes and reads files meant for one user in folders that others may write to. Both
 * creating functions go through one exclusive open, so they unlink only a file they made
 * themselves. Reading opens first and then examines the descriptor, so the checks and the bytes
 * concern the same file even if the path is changed meanwhile.
 */
#include "Platform/System/PrivateFile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vm {
namespace {

int CreateExclusive(const std::string &path) {
    if (path.empty()) return -1;
    int fd;
    do {
        // O_EXCL makes the open fail if anything has the name, a dangling link included.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace

bool CreatePrivateFile(const std::string &path) {
    const int fd = CreateExclusive(path);
    if (fd < 0) return false;
    if (::close(fd) != 0) {
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

bool WritePrivateFile(const std::string &path, const uint8_t *bytes, size_t size) {
    const int fd = CreateExclusive(path);
    if (fd < 0) return false;
    size_t done = 0;
    bool ok = true;
    while (done < size) {
        const ssize_t w = ::write(fd, bytes + done, size - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        done += size_t(w);
    }
    // Some file systems report a failed write only at close, so its result counts too.
    if (::close(fd) != 0) ok = false;
    if (!ok) ::unlink(path.c_str());
    return ok;
}

std::optional<std::vector<uint8_t>> ReadPrivateFile(const std::string &path, size_t maxSize) {
    if (path.empty()) return std::nullopt;
    int fd;
    do {
        // Without O_NONBLOCK, opening a FIFO at this path would wait for a writer.
        fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::nullopt;
    struct stat st;
    // The size is checked before memory is reserved for it.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        uint64_t(st.st_size) > maxSize) {
        ::close(fd);
        return std::nullopt;
    }
    std::vector<uint8_t> bytes;
    try {
        bytes.resize(size_t(st.st_size));
    } catch (...) {
        ::close(fd);
        return std::nullopt;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t r = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        done += size_t(r);
    }
    ::close(fd);
    // A file that shrank after fstat ends early; this cuts off the unread zero bytes.
    bytes.resize(done);
    return bytes;
}

} // namespace vm
