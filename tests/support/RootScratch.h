#pragma once
// What some tests need root for: a small tmpfs mounted on a folder (a disk that fills up),
// loop devices over image files. Each undoes only what it made, when it goes. A test that
// cannot have them (not root, no loop devices) skips.

#include <cstdio>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

namespace quenlow::test {

// A tmpfs of `size` (as mount takes it: "64k") on `folder`, unmounted at the end.
class SmallDisk {
public:
    SmallDisk(const std::string& folder, const std::string& size) : folder_(folder) {
        mounted_ = ::geteuid() == 0 && ::mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }

private:
    std::string folder_;
    bool mounted_ = false;
};

// Output of a shell command line (empty when it failed).
inline std::string commandOutput(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    if (::pclose(pipe) != 0) return {};
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// Loop devices over image files (`losetup --find --show`), detached at the end; mounts made
// through mount() are unmounted first.
class LoopDevices {
public:
    ~LoopDevices() {
        for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
        for (const std::string& d : devices_) commandOutput("losetup -d '" + d + "'");
    }
    LoopDevices() = default;
    LoopDevices(const LoopDevices&) = delete;
    LoopDevices& operator=(const LoopDevices&) = delete;

    // The device over `image` ("-r" read-only, "-P" with its partitions), or empty.
    std::string attach(const std::string& image, const std::string& options = "") {
        if (::geteuid() != 0) return {};
        std::string device = commandOutput("losetup --find --show " + options + " '" + image + "'");
        if (device.rfind("/dev/loop", 0) != 0) return {};
        devices_.push_back(device);
        return device;
    }
    bool mount(const std::string& device, const std::string& folder, const std::string& type) {
        if (::mount(device.c_str(), folder.c_str(), type.c_str(), 0, nullptr) != 0) return false;
        mounts_.push_back(folder);
        return true;
    }

private:
    std::vector<std::string> devices_;
    std::vector<std::string> mounts_;
};

}  // namespace quenlow::test
