#pragma once
// Read-ahead for a source read front to back (a dump, a scan, a carve, a large file saved):
// while one window of what follows is handed out, the next is read in the background, so the
// disks keep reading while the caller works on what it got.
//
// A read that starts where the previous one ended, or inside a window, is sequential. The
// first one is read as asked and starts two windows behind it; each further window is twice the one before (at least
// twice the read and 64 KiB, at most `maxWindow`), and two are kept: the one being handed out
// and the one being filled. Any other read goes straight to the source and costs nothing
// more than a comparison (the windows stay for the sequential reads to come). What a window's read could not deliver is reported for the bytes
// handed out from it, as the direct read would have. Safe from several threads at once.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "disk/ReadReport.h"

namespace quenlow::disk {

class ReadAhead {
public:
    // The source's read: `bytes` at `offset` into `out`.
    using Fetch = std::function<ReadReport(int64_t offset, uint8_t* out, size_t bytes)>;

    // The source's read only from what the system holds in memory; nothing when it would
    // have to wait for a disk.
    using Cached = std::function<std::optional<ReadReport>(int64_t offset, uint8_t* out, size_t bytes)>;

    // `sizeBytes`: the source's end; no window is read past it. A sequential read that
    // `cached` (when given) serves is not read ahead: memory is read as fast here as in the
    // background, and copying it once more would cost.
    ReadAhead(Fetch fetch, int64_t sizeBytes, Cached cached = {}, size_t maxWindow = kMaxWindow);
    // Waits for the windows being filled.
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    ReadReport readAt(int64_t offset, uint8_t* out, size_t bytes);

    static constexpr size_t kMinWindow = 64 * 1024;
    static constexpr size_t kMaxWindow = 16 * 1024 * 1024;

private:
    struct Fill {
        std::vector<uint8_t> data;
        ReadReport report;
    };
    struct Window {
        int64_t start = 0;
        std::shared_ptr<Fill> fill;  // written by the background read until `filled`
        std::shared_future<void> filled;
        int64_t end() const { return start + static_cast<int64_t>(fill->data.size()); }
    };
    // Starts reading the window after the last one (or from `from` when there is none).
    // Under mutex_.
    void startWindow(int64_t from, size_t readBytes);

    Fetch fetch_;
    Cached cached_;
    int64_t size_;
    size_t maxWindow_;
    std::mutex mutex_;
    int64_t lastEnd_ = -1;  // where the last read ended
    size_t nextWindow_ = 0;
    std::deque<std::shared_ptr<Window>> windows_;  // consecutive, oldest first
};

}  // namespace quenlow::disk
