/*
 * Writes one recovered file. createIn opens a new name exclusively and resets the object's state,
 * and write appends bytes. writeZeros only advances size_ and sets pendingHole_, so the next write
 * seeks past the gap, which then reads as zeros. A hole at the very end has nothing after it to
 * create it, so finishHoles extends the file with ftruncate; setTimes and close call it. The
 * destructor only closes the descriptor, so close() must be called for a trailing hole to count.
 */
#include "platform/OutputFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quenlow::platform {

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool OutputFile::fail(const std::string& what, int err) {
    errorNumber_ = err;
    error_ = what + " " + path_ + ": " + std::strerror(err);
    return false;
}

bool OutputFile::createExclusive(const std::string& path) { return createIn(AT_FDCWD, path, path); }

bool OutputFile::createIn(int folderFd, const std::string& name, const std::string& shownPath) {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    // All state is reset, so one object can create several files in turn.
    path_ = shownPath;
    size_ = 0;
    pendingHole_ = false;
    error_.clear();
    errorNumber_ = 0;
    // An embedded NUL would cut the name short at c_str(), so such names are refused like empty
    // ones.
    if (name.empty() || name.find('\0') != std::string::npos) {
        errorNumber_ = EINVAL;
        error_ = "cannot create an output file without a valid name";
        return false;
    }
    int fd;
    do {
        fd = ::openat(folderFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail("cannot create", errno);
    fd_ = fd;
    return true;
}

bool OutputFile::write(const void* data, size_t count) {
    if (fd_ < 0) {
        error_ = "output file is not open";
        return false;
    }
    if (count == 0) return true;
    if (pendingHole_) {
        // Example: write 10 bytes, writeZeros(4096), then write 5. The seek goes to 4106 and the
        // file ends at 4111, with bytes 10 to 4105 left as a hole.
        if (::lseek(fd_, static_cast<off_t>(size_), SEEK_SET) < 0) return fail("cannot seek in", errno);
        pendingHole_ = false;
    }
    const auto* p = static_cast<const unsigned char*>(data);
    size_t left = count;
    while (left > 0) {
        ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("cannot write", errno);
        }
        // A write that accepts nothing would loop forever, so it is reported as EIO.
        if (n == 0) return fail("cannot write", EIO);
        p += n;
        left -= static_cast<size_t>(n);
        size_ += static_cast<uint64_t>(n);
    }
    return true;
}

bool OutputFile::writeZeros(uint64_t count) {
    if (fd_ < 0) {
        error_ = "output file is not open";
        return false;
    }
    if (count == 0) return true;
    // Keeps size_ within the range off_t can seek to and truncate at.
    if (count > static_cast<uint64_t>(INT64_MAX) - size_) return fail("cannot extend", EFBIG);
    size_ += count;
    pendingHole_ = true;
    return true;
}

bool OutputFile::finishHoles() {
    if (!pendingHole_) return true;
    // Extends the file over the hole; the seek afterwards leaves the position at the end.
    if (::ftruncate(fd_, static_cast<off_t>(size_)) != 0) return fail("cannot extend", errno);
    pendingHole_ = false;
    if (::lseek(fd_, static_cast<off_t>(size_), SEEK_SET) < 0) return fail("cannot seek in", errno);
    return true;
}

bool OutputFile::setTimes(const UnixTime& access, const UnixTime& modification) {
    if (fd_ < 0) {
        error_ = "output file is not open";
        return false;
    }
    // The hole is filled in first, since a later ftruncate would change the modification time
    // after it was set.
    if (!finishHoles()) return false;
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(access.seconds);
    times[0].tv_nsec = static_cast<long>(access.nanoseconds);
    times[1].tv_sec = static_cast<time_t>(modification.seconds);
    times[1].tv_nsec = static_cast<long>(modification.nanoseconds);
    // utimensat on the open descriptor itself: the times land on the file created here,
    // whatever happens to its name meanwhile.
    if (::futimens(fd_, times) != 0) return fail("cannot set the times of", errno);
    return true;
}

bool OutputFile::close() {
    if (fd_ < 0) return true;
    bool ok = finishHoles();
    // A close failure is reported only when no earlier one was, which keeps the first error; the
    // descriptor is given up either way.
    if (::close(fd_) != 0 && ok) ok = fail("cannot close", errno);
    fd_ = -1;
    return ok;
}

}  // namespace quenlow::platform
