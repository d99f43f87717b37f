#include "disk/ReadAhead.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <system_error>

namespace quenlow::disk {

namespace {

// The part of `report` that lies in [at, at + bytes), relative to `at`.
ReadReport part(const ReadReport& report, uint64_t at, uint64_t bytes) {
    ReadReport out;
    auto clip = [&](const std::vector<ByteRange>& in, std::vector<ByteRange>& to) {
        for (const ByteRange& r : in) {
            const uint64_t a = std::max(r.offset, at);
            const uint64_t b = std::min(r.end(), at + bytes);
            if (a < b) addRange(to, a - at, b - a);
        }
    };
    clip(report.failed, out.failed);
    clip(report.pastSource, out.pastSource);
    return out;
}

}  // namespace

ReadAhead::ReadAhead(Fetch fetch, int64_t sizeBytes, Cached cached, size_t maxWindow)
    : fetch_(std::move(fetch)), cached_(std::move(cached)), size_(sizeBytes), maxWindow_(std::max(maxWindow, kMinWindow)) {}

ReadAhead::~ReadAhead() {
    for (const auto& w : windows_) w->filled.wait();
}

void ReadAhead::startWindow(int64_t from, size_t readBytes) {
    const int64_t start = windows_.empty() ? from : windows_.back()->end();
    if (start >= size_) return;
    nextWindow_ = std::clamp(std::max(nextWindow_ * 2, readBytes * 2), kMinWindow, maxWindow_);
    auto w = std::make_shared<Window>();
    w->start = start;
    auto fill = std::make_shared<Fill>();
    fill->data.resize(static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(nextWindow_), size_ - start)));
    w->fill = fill;
    try {
        w->filled = std::async(std::launch::async, [this, start, fill] {
                        try {
                            fill->report = fetch_(start, fill->data.data(), fill->data.size());
                        } catch (const std::exception&) {
                            fill->report = {};
                            addRange(fill->report.failed, 0, fill->data.size());
                        }
                    }).share();
    } catch (const std::system_error&) {
        return;  // no thread to read it: the reads to come go to the source
    }
    windows_.push_back(std::move(w));
}

ReadReport ReadAhead::readAt(int64_t offset, uint8_t* out, size_t bytes) {
    const int64_t end = offset + static_cast<int64_t>(bytes);
    std::vector<std::shared_ptr<Window>> from;     // the windows that hold the read's first bytes
    std::deque<std::shared_ptr<Window>> dropped;  // let go outside the lock (they may be filling)
    if (bytes > 0 && bytes * 2 <= maxWindow_) {
        std::unique_lock<std::mutex> lock(mutex_);
        auto held = [&] { return !windows_.empty() && offset >= windows_.front()->start && offset < windows_.back()->end(); };
        bool inWindows = held();
        const bool sequential = offset == lastEnd_ || inWindows;
        lastEnd_ = end;
        if (sequential && cached_) {
            lock.unlock();
            if (std::optional<ReadReport> got = cached_(offset, out, bytes)) return *got;
            lock.lock();
            inWindows = held();
        }
        if (sequential) {
            if (!inWindows) {
                dropped.swap(windows_);  // a new run elsewhere
                nextWindow_ = 0;
            }
            for (const auto& w : windows_)
                if (w->start < end && offset < w->end()) from.push_back(w);
            while (!windows_.empty() && windows_.front()->end() <= end) {
                dropped.push_back(std::move(windows_.front()));
                windows_.pop_front();
            }
            while (windows_.size() < 2) {
                const size_t before = windows_.size();
                startWindow(end, bytes);
                if (windows_.size() == before) break;
            }
        }
    }
    ReadReport report;
    int64_t at = offset;
    for (const auto& w : from) {
        if (w->start > at) break;
        w->filled.wait();
        const int64_t b = std::min(end, w->end());
        std::memcpy(out + (at - offset), w->fill->data.data() + (at - w->start), static_cast<size_t>(b - at));
        report.merge(part(w->fill->report, static_cast<uint64_t>(at - w->start), static_cast<uint64_t>(b - at)),
                     static_cast<uint64_t>(at - offset));
        at = b;
    }
    if (at < end) report.merge(fetch_(at, out + (at - offset), static_cast<size_t>(end - at)), static_cast<uint64_t>(at - offset));
    return report;
}

}  // namespace quenlow::disk
