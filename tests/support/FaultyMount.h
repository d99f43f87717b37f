#pragma once
// Files served through the test file system tests/tools/faultyfs (FUSE): reads that touch
// chosen byte ranges fail with EIO, and each file may be read at a fixed rate of its own
// (each file a disk: N files read at once give N times the rate). The mount
// lives as long as the object. When FUSE cannot be used here (no /dev/fuse, no fusermount3,
// the tool not built, no permission), `skipReason()` says why and nothing is mounted.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/TempFolder.h"

namespace quenlow::test {

class FaultyMount {
public:
    struct File {
        std::string name;  // as served under the mount point
        std::string path;  // the host file behind it
        std::vector<std::pair<int64_t, int64_t>> eio;  // byte ranges [start, end) failing with EIO
        std::vector<std::pair<int64_t, int64_t>> hang = {};  // byte ranges whose reads never end
    };

    explicit FaultyMount(const std::vector<File>& files, double bytesPerSecond = 0) {
#ifndef QUENLOW_FAULTYFS
        reason_ = "the FUSE test file system was not built (libfuse3-dev missing)";
        (void)files;
        (void)bytesPerSecond;
#else
        const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (fuse < 0) {
            reason_ = "/dev/fuse cannot be opened here: FUSE is not usable";
            return;
        }
        ::close(fuse);
        if (std::system("command -v fusermount3 >/dev/null 2>&1") != 0) {
            reason_ = "fusermount3 is missing (package fuse3)";
            return;
        }
        point_ = folder_.path() / "mnt";
        std::filesystem::create_directories(point_);
        std::vector<std::string> args{QUENLOW_FAULTYFS, point_.string()};
        for (const File& f : files) {
            args.insert(args.end(), {"--file", f.name + "=" + f.path});
            for (const auto& [a, b] : f.eio) args.insert(args.end(), {"--eio", f.name + ":" + std::to_string(a) + "-" + std::to_string(b)});
            for (const auto& [a, b] : f.hang) args.insert(args.end(), {"--hang", f.name + ":" + std::to_string(a) + "-" + std::to_string(b)});
        }
        if (bytesPerSecond > 0) args.insert(args.end(), {"--rate", std::to_string(bytesPerSecond)});
        pid_ = ::fork();
        if (pid_ == 0) {
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            const int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) ::dup2(null, 1);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        // Mounted once the first file shows with its size.
        for (int i = 0; i < 200; ++i) {
            struct stat st {};
            if (!files.empty() && ::stat((point_ / files.front().name).c_str(), &st) == 0) return;
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                reason_ = "the FUSE test file system did not mount (no permission to mount here?)";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        reason_ = "the FUSE test file system did not show its files within 5 s";
        stop();
#endif
    }
    ~FaultyMount() { stop(); }
    FaultyMount(const FaultyMount&) = delete;
    FaultyMount& operator=(const FaultyMount&) = delete;

    // Empty when mounted.
    const std::string& skipReason() const { return reason_; }
    std::string pathOf(const std::string& name) const { return (point_ / name).string(); }

private:
    void stop() {
        if (pid_ <= 0) return;
        const std::string command = "fusermount3 -u -z '" + point_.string() + "' 2>/dev/null";
        if (std::system(command.c_str()) != 0) ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    TempFolder folder_;
    std::filesystem::path point_;
    pid_t pid_ = -1;
    std::string reason_;
};

}  // namespace quenlow::test
