// Read throughput of a member kept as an image (EWF, VMDK, VHDX, QCOW, split raw) through
// its reader against the same bytes read as a raw file, page cache hot: each file is read
// whole in requests of --read-kib through the reader the program would choose for it, and
// the median of --runs is compared with the raw file's. scripts/bench-images makes the files.
//
//   bench_images [--read-kib N] [--runs N] RAW IMAGE...

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "disk/ImageFormat.h"

namespace {

using Clock = std::chrono::steady_clock;

// Seconds to read the whole of `path` through its reader, or a negative value when it
// cannot be read in full.
double readWhole(const std::string& path, size_t request, uint64_t* bytes) {
    auto reader = quenlow::disk::makeImageReader(path, false, nullptr);
    if (!reader->open(path)) {
        std::fprintf(stderr, "%s\n", reader->lastError().c_str());
        return -1;
    }
    std::vector<uint8_t> buffer(request);
    const int64_t size = reader->sizeBytes();
    const auto start = Clock::now();
    for (int64_t at = 0; at < size; at += static_cast<int64_t>(request)) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(size - at, static_cast<int64_t>(request)));
        if (!reader->readAt(at, buffer.data(), n).ok()) return -1;
    }
    *bytes = static_cast<uint64_t>(size);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    size_t readKiB = 1024;
    int runs = 5;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--read-kib" && i + 1 < argc) readKiB = std::strtoul(argv[++i], nullptr, 10);
        else if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else files.push_back(a);
    }
    if (files.size() < 2 || readKiB == 0) {
        std::fprintf(stderr, "usage: bench_images [--read-kib N] [--runs N] RAW IMAGE...\n");
        return 2;
    }
    std::vector<std::vector<double>> times(files.size());
    std::vector<uint64_t> sizes(files.size());
    // One pass over every file first (the page cache), then the runs alternating between them.
    for (int run = -1; run < runs; ++run)
        for (size_t f = 0; f < files.size(); ++f) {
            const double t = readWhole(files[f], readKiB * 1024, &sizes[f]);
            if (t < 0) {
                std::fprintf(stderr, "%s: not read in full\n", files[f].c_str());
                return 1;
            }
            if (run >= 0) times[f].push_back(t);
        }
    const double raw = median(times[0]);
    std::printf("%-44s %-10s %10s %10s %7s\n", "file", "format", "MiB/s", "median s", "vs raw");
    for (size_t f = 0; f < files.size(); ++f) {
        const double t = median(times[f]);
        std::printf("%-44s %-10s %10.0f %10.3f %7.2f\n", files[f].substr(files[f].rfind('/') + 1).c_str(),
                    quenlow::disk::imageFormatName(quenlow::disk::imageFormatOf(files[f])),
                    static_cast<double>(sizes[f]) / (1 << 20) / t, t, raw / t);
    }
    return 0;
}
