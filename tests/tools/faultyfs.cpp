// A small FUSE file system for tests of failing disks: it serves files of the host read-only
// under a mount point, fails every read that touches a chosen byte range with EIO (as a disk
// with unreadable sectors does), and can serve each file at a fixed rate (each file a slow
// disk of its own: reads of one file are served one after another at that rate, reads of
// different files at once). A read that touches a --hang range never ends (a disk that
// stopped answering) until the reader is killed or the file system unmounted.
//
//   quenlow_faultyfs MOUNTPOINT --file NAME=PATH [--file ...] [--eio NAME:START-END ...]
//                    [--hang NAME:START-END ...] [--rate BYTES_PER_SECOND]
//
// START and END are byte offsets of the file, END exclusive. Reads are direct (no page
// cache), so each read of a reader reaches this program with its own offset and length; they
// are served by several threads. It runs in the foreground until unmounted (fusermount3 -u
// MOUNTPOINT) or signalled.

#define FUSE_USE_VERSION 312

#include <fcntl.h>
#include <fuse.h>
#include <fuse_lowlevel.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Served {
    std::string name;
    std::string path;
    int fd = -1;
    off_t size = 0;
    std::vector<std::pair<off_t, off_t>> failing;  // [start, end)
    std::vector<std::pair<off_t, off_t>> hanging;  // [start, end)
    // When this file's disk is done with the reads given to it so far.
    std::shared_ptr<std::mutex> busyMutex = std::make_shared<std::mutex>();
    std::chrono::steady_clock::time_point busyUntil{};
};

std::vector<Served> served;
double rate = 0;  // bytes per second of each file; 0: as fast as the host gives them
fuse_session* session = nullptr;

bool touches(const std::vector<std::pair<off_t, off_t>>& ranges, off_t offset, off_t end) {
    for (const auto& [a, b] : ranges)
        if (a < end && offset < b) return true;
    return false;
}

Served* find(const char* path) {
    if (path[0] != '/') return nullptr;
    for (Served& s : served)
        if (s.name == path + 1) return &s;
    return nullptr;
}

int getattrOp(const char* path, struct stat* st, fuse_file_info*) {
    std::memset(st, 0, sizeof *st);
    if (std::strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0555;
        st->st_nlink = 2;
        return 0;
    }
    const Served* s = find(path);
    if (s == nullptr) return -ENOENT;
    st->st_mode = S_IFREG | 0444;
    st->st_nlink = 1;
    st->st_size = s->size;
    return 0;
}

int readdirOp(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
    if (std::strcmp(path, "/") != 0) return -ENOENT;
    fill(buf, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buf, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    for (const Served& s : served) fill(buf, s.name.c_str(), nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    return 0;
}

int openOp(const char* path, fuse_file_info* fi) {
    if (find(path) == nullptr) return -ENOENT;
    if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
    fi->direct_io = 1;
    fi->keep_cache = 0;
    return 0;
}

int readOp(const char* path, char* buf, size_t size, off_t offset, fuse_file_info*) {
    Served* s = find(path);
    if (s == nullptr) return -ENOENT;
    if (offset >= s->size) return 0;
    const off_t end = offset + static_cast<off_t>(size);
    if (touches(s->failing, offset, end)) return -EIO;
    if (touches(s->hanging, offset, end)) {
        // The kernel asks to interrupt the read when the reader is killed.
        while (!fuse_interrupted() && !fuse_session_exited(session))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return -EINTR;
    }
    if (rate > 0) {
        // The read takes its turn after the ones before it on the same file.
        const auto takes = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(static_cast<double>(size) / rate));
        std::chrono::steady_clock::time_point done;
        {
            std::lock_guard<std::mutex> lock(*s->busyMutex);
            done = std::max(std::chrono::steady_clock::now(), s->busyUntil) + takes;
            s->busyUntil = done;
        }
        std::this_thread::sleep_until(done);
    }
    ssize_t n = ::pread(s->fd, buf, size, offset);
    return n < 0 ? -errno : static_cast<int>(n);
}

[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr, "quenlow_faultyfs: %s\nusage: quenlow_faultyfs MOUNTPOINT --file NAME=PATH ... "
                         "[--eio NAME:START-END ...] [--hang NAME:START-END ...] [--rate BYTES_PER_SECOND]\n", why);
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) usage("no mount point");
    const char* mountPoint = argv[1];
    std::vector<std::pair<std::string, std::string>> eio, hang;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) usage(("a value is missing after " + a).c_str());
        const std::string v = argv[++i];
        if (a == "--file") {
            const size_t eq = v.find('=');
            if (eq == std::string::npos || eq == 0 || v.find('/') < eq) usage("--file takes NAME=PATH");
            Served s;
            s.name = v.substr(0, eq);
            s.path = v.substr(eq + 1);
            s.fd = ::open(s.path.c_str(), O_RDONLY | O_CLOEXEC);
            struct stat st {};
            if (s.fd < 0 || ::fstat(s.fd, &st) != 0) usage(("cannot open " + s.path).c_str());
            s.size = st.st_size;
            served.push_back(s);
        } else if (a == "--eio" || a == "--hang") {
            const size_t colon = v.rfind(':');
            if (colon == std::string::npos) usage((a + " takes NAME:START-END").c_str());
            (a == "--eio" ? eio : hang).emplace_back(v.substr(0, colon), v.substr(colon + 1));
        } else if (a == "--rate") {
            rate = std::strtod(v.c_str(), nullptr);
        } else {
            usage(("unknown option " + a).c_str());
        }
    }
    for (const auto* list : {&eio, &hang})
        for (const auto& [name, range] : *list) {
            Served* s = find(("/" + name).c_str());
            long long start = 0, end = 0;
            if (s == nullptr || std::sscanf(range.c_str(), "%lld-%lld", &start, &end) != 2 || end <= start)
                usage(("bad range " + name + ":" + range).c_str());
            (list == &eio ? s->failing : s->hanging).emplace_back(static_cast<off_t>(start), static_cast<off_t>(end));
        }
    if (served.empty()) usage("no --file given");

    fuse_operations ops{};
    ops.getattr = getattrOp;
    ops.readdir = readdirOp;
    ops.open = openOp;
    ops.read = readOp;
    std::string self = argv[0], o = "-o", options = "ro,fsname=quenlow_faultyfs";
    char* fuseArgv[] = {self.data(), o.data(), options.data()};
    fuse_args args = FUSE_ARGS_INIT(3, fuseArgv);
    fuse* fs = fuse_new(&args, &ops, sizeof ops, nullptr);
    if (fs == nullptr || fuse_mount(fs, mountPoint) != 0) usage("cannot mount");
    session = fuse_get_session(fs);
    fuse_set_signal_handlers(session);
    // A read waits for its turn on a thread of its own: enough threads that reads queued on
    // one file never hold up another file's (libfuse's default is 10).
    fuse_loop_config* loop = fuse_loop_cfg_create();
    fuse_loop_cfg_set_max_threads(loop, 256);
    fuse_loop_cfg_set_idle_threads(loop, 64);
    const int result = fuse_loop_mt(fs, loop);
    fuse_loop_cfg_destroy(loop);
    fuse_remove_signal_handlers(fuse_get_session(fs));
    fuse_unmount(fs);
    fuse_destroy(fs);
    return result == 0 ? 0 : 1;
}
