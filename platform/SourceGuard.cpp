#include "platform/SourceGuard.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace quenlow::platform {

namespace {

// A block device, or a file by device and inode.
struct Node {
    bool file = false;
    dev_t dev = 0;  // the block device itself, or the device of the file's file system
    ino_t ino = 0;
    bool operator==(const Node&) const = default;
};

Node deviceNode(dev_t d) { return {false, d, 0}; }
Node fileNode(const struct stat& st) { return {true, st.st_dev, st.st_ino}; }

struct Source {
    std::string path;
    struct stat st;
};

// Never destroyed: a member reader left behind on a disk that stopped answering may close
// its source while the program ends.
std::mutex& sourcesLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

std::map<int, Source>& openSources() {
    static auto* sources = new std::map<int, Source>;
    return *sources;
}

std::string readLine(const std::string& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// "8:17" from a sysfs `dev` file.
std::optional<dev_t> readDev(const std::string& file) {
    std::string text = readLine(file);
    unsigned major = 0, minor = 0;
    char colon = 0;
    if (std::sscanf(text.c_str(), "%u%c%u", &major, &colon, &minor) != 3 || colon != ':') return std::nullopt;
    return makedev(major, minor);
}

// The device's folder under /sys/devices, or empty when it has none (a file system without
// a block device of its own: tmpfs, overlay, network file systems).
std::string sysfsFolder(dev_t d) {
    std::string link = "/sys/dev/block/" + std::to_string(major(d)) + ":" + std::to_string(minor(d));
    char resolved[PATH_MAX];
    if (::realpath(link.c_str(), resolved) == nullptr) return {};
    return resolved;
}

std::vector<std::string> entriesOf(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return names;
    while (dirent* e = ::readdir(dir))
        if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    ::closedir(dir);
    return names;
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The file behind a loop device, by device and inode; one that was deleted is no file a name
// can reach any more.
std::optional<Node> loopFile(dev_t d) {
    const std::string folder = sysfsFolder(d);
    if (folder.empty()) return std::nullopt;
    std::string backing = readLine(folder + "/loop/backing_file");
    struct stat st {};
    if (backing.empty() || backing.ends_with(" (deleted)") || ::stat(backing.c_str(), &st) != 0) return std::nullopt;
    return fileNode(st);
}

constexpr size_t kMaxNodes = 1024;  // a stack of devices deeper than this is not followed
constexpr int kMaxDepth = 32;

// Everything a block device is made of, itself first: the whole disk of a partition, the
// devices under an md or device-mapper device (slaves), the file behind a loop device.
void addStorage(dev_t d, std::vector<Node>& out, int depth) {
    Node node = deviceNode(d);
    if (depth > kMaxDepth || out.size() >= kMaxNodes || std::find(out.begin(), out.end(), node) != out.end()) return;
    out.push_back(node);
    const std::string folder = sysfsFolder(d);
    if (folder.empty()) return;
    if (exists(folder + "/partition"))
        if (auto disk = readDev(folder.substr(0, folder.rfind('/')) + "/dev")) addStorage(*disk, out, depth + 1);
    for (const std::string& slave : entriesOf(folder + "/slaves"))
        if (auto under = readDev(folder + "/slaves/" + slave + "/dev")) addStorage(*under, out, depth + 1);
    if (auto file = loopFile(d); file && std::find(out.begin(), out.end(), *file) == out.end()) out.push_back(*file);
}

std::vector<Node> storageOf(const struct stat& st) {
    std::vector<Node> out;
    if (S_ISBLK(st.st_mode))
        addStorage(st.st_rdev, out, 0);
    else
        out.push_back(fileNode(st));
    return out;
}

bool holds(const std::vector<Node>& storage, const Node& node) {
    return std::find(storage.begin(), storage.end(), node) != storage.end();
}


// What is about to be written: a file (replaced or created), the file system files are made
// on, and a block device written directly.
struct Target {
    std::optional<Node> file;
    std::optional<dev_t> fileSystem;
    std::optional<dev_t> device;
};

// Whether a device and a source hold the same blocks: one is built on the other, or one is a
// loop device over a file the other is built on (two loop devices over one file). Two
// partitions of one disk share the disk, but neither is built on the other: they do not.
bool overlap(dev_t d, const std::vector<Node>& dStorage, const Node& source, const std::vector<Node>& sourceStorage) {
    if (holds(sourceStorage, deviceNode(d)) || holds(dStorage, source)) return true;
    if (auto file = loopFile(d); file && holds(sourceStorage, *file)) return true;
    if (!source.file)
        if (auto file = loopFile(source.dev); file && holds(dStorage, *file)) return true;
    return false;
}

std::string conflict(const Target& target) {
    std::vector<Node> fsStorage, deviceStorage;
    if (target.fileSystem) addStorage(*target.fileSystem, fsStorage, 0);
    if (target.device) addStorage(*target.device, deviceStorage, 0);
    std::lock_guard<std::mutex> guard(sourcesLock());
    for (const auto& [fd, source] : openSources()) {
        (void)fd;
        const std::vector<Node> storage = storageOf(source.st);
        const Node self = S_ISBLK(source.st.st_mode) ? deviceNode(source.st.st_rdev) : fileNode(source.st);
        if (target.file && holds(storage, *target.file))
            return *target.file == self ? "it is the source " + source.path
                                        : "it is the file behind the source " + source.path;
        if (target.fileSystem && overlap(*target.fileSystem, fsStorage, self, storage))
            return "its file system lies on the source " + source.path;
        if (target.device) {
            if (overlap(*target.device, deviceStorage, self, storage))
                return "the device and the source " + source.path + " hold the same blocks";
            // A raw write onto the device that holds the file behind a source.
            for (const Node& n : storage) {
                if (!n.file) continue;
                std::vector<Node> holder;
                addStorage(n.dev, holder, 0);
                if (holds(holder, deviceNode(*target.device)))
                    return "the device holds the file behind the source " + source.path;
            }
        }
    }
    return {};
}

Target targetOf(const struct stat& st) {
    Target t;
    if (S_ISBLK(st.st_mode)) {
        t.device = st.st_rdev;
    } else if (S_ISDIR(st.st_mode)) {
        t.fileSystem = st.st_dev;
    } else {
        t.file = fileNode(st);
        t.fileSystem = st.st_dev;
    }
    return t;
}

}  // namespace

void noteOpenSource(int fd, const std::string& path) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return;
    std::lock_guard<std::mutex> guard(sourcesLock());
    openSources()[fd] = {path, st};
}

void forgetOpenSource(int fd) {
    std::lock_guard<std::mutex> guard(sourcesLock());
    openSources().erase(fd);
}

std::string sourceConflictAt(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return conflict(targetOf(st));
    // Nothing there yet: a new file in the nearest folder that exists.
    std::string folder = path;
    while (!folder.empty()) {
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        size_t slash = folder.rfind('/');
        folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
        if (::stat(folder.c_str(), &st) == 0) {
            Target t;
            t.fileSystem = st.st_dev;
            return conflict(t);
        }
        if (folder == "/" || folder == ".") break;
    }
    return {};
}

std::string sourceConflictOfOpen(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return {};
    return conflict(targetOf(st));
}

std::string sourceConflictOfFolder(int folderFd) {
    struct stat st {};
    if (::fstat(folderFd, &st) != 0) return {};
    Target t;
    t.fileSystem = st.st_dev;
    return conflict(t);
}

}  // namespace quenlow::platform
