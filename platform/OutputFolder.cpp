/*
 * Walks and builds the output tree through open folder descriptors. openRoot is the one call that
 * takes a full path, and it checks that path against the sources both before and after opening.
 * From there, openChild makes and opens each level by name relative to its parent, and the other
 * calls create, rename, remove or inspect names relative to fd_. path_ serves only to build
 * readable paths for messages and for pathForOpen's fallback. A moved-from folder holds -1, so its
 * destructor closes nothing.
 */
#include "platform/OutputFolder.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/SourceGuard.h"

namespace quenlow::platform {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Example: "/srv/out/a" creates "/srv/out", then "/srv/out/a"; starting at 1 skips the empty
// prefix before a leading '/'. An existing prefix (EEXIST) is accepted whatever it is, and the
// open that follows decides.
bool makeParents(const std::string& path, std::string& error) {
    // mkdir -p: every prefix that ends before a '/', then the whole path.
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i != path.size() && path[i] != '/') continue;
        std::string prefix = path.substr(0, i);
        if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
            error = prefix + ": cannot create the folder: " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

}  // namespace

OutputFolder::~OutputFolder() { close(); }

// Delegates to the move assignment; fd_ starts at -1, so the close() there does nothing.
OutputFolder::OutputFolder(OutputFolder&& other) noexcept { *this = std::move(other); }

OutputFolder& OutputFolder::operator=(OutputFolder&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        error_ = std::move(other.error_);
    }
    return *this;
}

void OutputFolder::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool OutputFolder::openRoot(const std::string& path) {
    close();
    error_.clear();
    // Trailing slashes are dropped, so "/srv/out//" becomes "/srv/out", while "/" stays as it is.
    path_ = path;
    while (path_.size() > 1 && path_.back() == '/') path_.pop_back();
    // Files made in a folder whose file system lies on a source would be written into it:
    // refused before any folder is made, and again once it is open.
    auto refused = [this](const std::string& why) {
        // An empty reason means no conflict.
        if (why.empty()) return false;
        error_ = path_ + ": cannot save there: " + why + "; nothing is written to a source";
        close();
        return true;
    };
    if (refused(sourceConflictAt(path_))) return false;
    fd_ = ::open(path_.c_str(), kFolderFlags);
    // Only a missing folder is created; any other open failure is reported below with its errno.
    if (fd_ < 0 && errno == ENOENT) {
        if (!makeParents(path_, error_)) return false;
        fd_ = ::open(path_.c_str(), kFolderFlags);
    }
    if (fd_ < 0) {
        error_ = path_ + ": cannot open the output folder: " + std::strerror(errno);
        return false;
    }
    // The descriptor is checked again, so the folder actually opened is judged and not only the
    // path; a conflict closes it and fails.
    return !refused(sourceConflictOfFolder(fd_));
}

bool OutputFolder::openChild(const std::string& name, OutputFolder& child, bool& created,
                             std::string& error, int* errorNumber) const {
    created = false;
    // child is closed first, so it is left closed on every failure.
    child.close();
    int ignored = 0;
    // number refers to the caller's int or to a local one, so the code below can always assign it.
    int& number = errorNumber != nullptr ? *errorNumber : ignored;
    number = 0;
    if (fd_ < 0 || name.empty() || name == "." || name == ".." ||
        name.find('/') != std::string::npos) {
        number = EINVAL;
        error = path_ + "/" + name + ": not a folder name";
        return false;
    }
    std::string childPath = this->childPath(name);
    // EEXIST is not an error here: an existing name is reused, and the openat below decides
    // whether it is a real folder.
    if (::mkdirat(fd_, name.c_str(), 0755) == 0)
        created = true;
    else if (errno != EEXIST) {
        number = errno;
        error = childPath + ": cannot create the folder: " + std::strerror(number);
        return false;
    }
    int fd = ::openat(fd_, name.c_str(), kFolderFlags | O_NOFOLLOW);
    if (fd < 0) {
        int e = errno;
        number = e;
        // With O_NOFOLLOW and O_DIRECTORY, a symbolic link gives ELOOP and a file gives ENOTDIR;
        // both are reported as a name held by something else. errno is saved first, because
        // building the message may change it.
        error = childPath + (e == ELOOP || e == ENOTDIR ? ": exists and is not a folder"
                                                         : ": cannot open the folder: " +
                                                               std::string(std::strerror(e)));
        return false;
    }
    child.fd_ = fd;
    child.path_ = childPath;
    child.error_.clear();
    return true;
}

OutputFolder::Kind OutputFolder::kind(const std::string& name) const {
    struct stat st {};
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Kind::None : Kind::Other;
    return S_ISDIR(st.st_mode) ? Kind::Folder : Kind::Other;
}

std::string OutputFolder::childPath(const std::string& name) const {
    // Avoids "//name" under the root folder.
    return path_ == "/" ? "/" + name : path_ + "/" + name;
}

std::string OutputFolder::pathForOpen(const std::string& name) const {
    if (fd_ >= 0) {
        // The descriptor link is used only when it leads to this very folder.
        std::string link = "/proc/self/fd/" + std::to_string(fd_);
        struct stat viaLink {}, own {};
        // The link is used only when stat through it and fstat on the descriptor give the same
        // device and inode. Without /proc the stat fails and the built path is returned.
        if (::stat(link.c_str(), &viaLink) == 0 && ::fstat(fd_, &own) == 0 &&
            viaLink.st_dev == own.st_dev && viaLink.st_ino == own.st_ino)
            return link + "/" + name;
    }
    return childPath(name);
}

bool OutputFolder::renameChild(const std::string& from, const std::string& to, std::string& error,
                               int* errorNumber) const {
    auto fail = [&](int e) {
        if (errorNumber != nullptr) *errorNumber = e;
        error = childPath(to) + ": cannot rename: " + std::strerror(e);
        return false;
    };
#ifdef RENAME_NOREPLACE
    if (::renameat2(fd_, from.c_str(), fd_, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // EINVAL or ENOSYS means the flag or the call is not supported there, so the fallback below is
    // tried; any other error, EEXIST included, ends the call. errorNumber is left untouched on
    // success.
    if (errno != EINVAL && errno != ENOSYS) return fail(errno);
#endif
    // Where the folder's file system cannot rename without replacing: a new link that fails
    // when the name is taken, then the old one goes.
    if (::linkat(fd_, from.c_str(), fd_, to.c_str(), 0) != 0) return fail(errno);
    ::unlinkat(fd_, from.c_str(), 0);
    return true;
}

// Flags 0 remove files and links but not folders, which need AT_REMOVEDIR.
bool OutputFolder::removeChild(const std::string& name) const { return ::unlinkat(fd_, name.c_str(), 0) == 0; }

bool OutputFolder::setChildTimes(const std::string& name, const UnixTime& access, const UnixTime& modification,
                                 std::string& error) const {
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(access.seconds);
    times[0].tv_nsec = static_cast<long>(access.nanoseconds);
    times[1].tv_sec = static_cast<time_t>(modification.seconds);
    times[1].tv_nsec = static_cast<long>(modification.nanoseconds);
    // AT_SYMLINK_NOFOLLOW sets a link's own times rather than those of what it leads to.
    if (::utimensat(fd_, name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        error = "cannot set the times of " + childPath(name) + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace quenlow::platform
