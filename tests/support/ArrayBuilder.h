#pragma once
// Builds RAID members for tests: stripes the bytes of a disk image into member files in a
// fresh temp folder (removed again when the BuiltArray goes away) and tells where each
// logical sector went.
//
//   auto array = ArrayBuilder::raid5(3, /*layout*/ 3, /*stripe*/ 128).build(imageBytes);
//   array.memberPaths   -> member files, in member order
//   array.virtualBytes  -> size of the virtual disk the members represent
//   array.expected      -> the virtual disk's bytes (the source, zero-padded to whole rows)
//
// Member i holds the array's data from sector offsets[i] on; the sectors before it are
// zero unless headerFill() says otherwise. RAID-5 parity layouts: 1 rotating parity 0
// with data restart, 2 rotating parity N with data restart, 3 rotating parity N with data
// continuation, 4 rotating parity 0 with data continuation.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "detect/SectorBytes.h"

namespace quenlow::test {

struct ArrayGeometry {
    int level = 0;                 // 0 or 5
    int layout = 3;                // RAID-5 only: 1, 2, 3 or 4
    int64_t stripeSectors = 128;   // stripe unit
    size_t members = 2;
    std::vector<int64_t> offsets;  // per member start sector of the data; empty = all 0

    int64_t offset(size_t member) const {
        return member < offsets.size() ? offsets[member] : 0;
    }
    // Data units per row: all members under RAID-0, all but the parity under RAID-5.
    size_t dataUnitsPerRow() const { return level == 5 ? members - 1 : members; }
};

// Where one logical sector lives.
struct SectorPlace {
    size_t member = 0;         // the data member
    int64_t memberSector = 0;  // sector on that member, offset included
    int parityMember = -1;     // RAID-5: the row's parity member
};

inline SectorPlace placeSector(const ArrayGeometry& g, int64_t logical) {
    const int64_t s = g.stripeSectors;
    const int64_t n = static_cast<int64_t>(g.members);
    const int64_t q = logical / s, within = logical % s;
    SectorPlace out;
    int64_t row = 0;
    if (g.level == 0) {
        out.member = static_cast<size_t>(q % n);
        row = q / n;
    } else {
        row = q / (n - 1);
        const int64_t k = q % (n - 1);
        int64_t p = 0, d = 0;
        switch (g.layout) {
            case 1: p = row % n; d = k < p ? k : k + 1; break;
            case 2: p = n - 1 - row % n; d = k < p ? k : k + 1; break;
            case 3: p = n - 1 - row % n; d = (p + 1 + k) % n; break;
            case 4: p = row % n; d = (p + 1 + k) % n; break;
            default: throw std::invalid_argument("RAID-5 layout must be 1, 2, 3 or 4");
        }
        out.member = static_cast<size_t>(d);
        out.parityMember = static_cast<int>(p);
    }
    out.memberSector = row * s + within + g.offset(out.member);
    return out;
}

// A stretch of a sparse disk: its bytes from byte `offset` on.
struct DiskPiece {
    int64_t offset = 0;
    std::vector<unsigned char> bytes;
};

class BuiltArray {
public:
    BuiltArray() = default;
    BuiltArray(const BuiltArray&) = delete;
    BuiltArray& operator=(const BuiltArray&) = delete;
    BuiltArray(BuiltArray&& o) noexcept { *this = std::move(o); }
    BuiltArray& operator=(BuiltArray&& o) noexcept {
        if (this != &o) {
            removeDir();
            dir = std::move(o.dir);
            memberPaths = std::move(o.memberPaths);
            virtualBytes = o.virtualBytes;
            memberDataSectors = o.memberDataSectors;
            expected = std::move(o.expected);
            geometry = o.geometry;
            o.dir.clear();
        }
        return *this;
    }
    ~BuiltArray() { removeDir(); }

    std::filesystem::path dir;             // the temp folder holding the members
    std::vector<std::string> memberPaths;  // member files in member order
    int64_t virtualBytes = 0;              // bytes of the virtual disk
    int64_t memberDataSectors = 0;         // data sectors per member (after its offset)
    std::vector<unsigned char> expected;   // the virtual disk's bytes
    ArrayGeometry geometry;

private:
    void removeDir() {
        if (!dir.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
            dir.clear();
        }
    }
};

class ArrayBuilder {
public:
    explicit ArrayBuilder(ArrayGeometry g) : geo(std::move(g)) {}

    static ArrayBuilder raid0(size_t members, int64_t stripeSectors) {
        ArrayGeometry g;
        g.level = 0;
        g.members = members;
        g.stripeSectors = stripeSectors;
        return ArrayBuilder(g);
    }
    static ArrayBuilder raid5(size_t members, int layout, int64_t stripeSectors) {
        ArrayGeometry g;
        g.level = 5;
        g.layout = layout;
        g.members = members;
        g.stripeSectors = stripeSectors;
        return ArrayBuilder(g);
    }

    ArrayBuilder& offsets(std::vector<int64_t> sectors) {
        geo.offsets = std::move(sectors);
        return *this;
    }
    // The byte the sectors before each member's data are filled with (default 0).
    ArrayBuilder& headerFill(unsigned char b) {
        fill = b;
        return *this;
    }
    const ArrayGeometry& geometry() const { return geo; }

    // Members are written unit by unit into sparse files: units of zeros are not written.
    BuiltArray build(const std::vector<unsigned char>& source) const {
        BuiltArray out = stripe({{0, source}}, static_cast<int64_t>(source.size()));
        out.expected.reserve(static_cast<size_t>(out.virtualBytes));
        out.expected.assign(source.begin(), source.end());
        out.expected.resize(static_cast<size_t>(out.virtualBytes), 0);
        return out;
    }

    // A disk of `diskBytes` bytes that holds zeros outside `pieces` (apart, in any order): only
    // the rows the pieces touch are written, so a disk of terabytes takes what its pieces
    // take. `expected` stays empty.
    BuiltArray buildSparse(const std::vector<DiskPiece>& pieces, int64_t diskBytes) const {
        std::vector<Stretch> stretches;
        for (const auto& p : pieces) stretches.emplace_back(p.offset, p.bytes);
        return stripe(std::move(stretches), diskBytes);
    }

    BuiltArray buildFromFile(const std::string& path) const {
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        if (!in) throw std::runtime_error("cannot read " + path);
        std::vector<unsigned char> bytes(static_cast<size_t>(in.tellg()));
        in.seekg(0);
        if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
            throw std::runtime_error("cannot read " + path);
        return build(bytes);
    }

private:
    using Stretch = std::pair<int64_t, std::span<const unsigned char>>;  // bytes from a disk offset

    BuiltArray stripe(std::vector<Stretch> stretches, int64_t diskBytes) const {
        check();
        std::sort(stretches.begin(), stretches.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        const size_t unit = static_cast<size_t>(geo.stripeSectors) * 512;
        const size_t perRow = geo.dataUnitsPerRow();
        const int64_t rowBytes = static_cast<int64_t>(unit * perRow);
        const int64_t rows = std::max<int64_t>(1, (diskBytes + rowBytes - 1) / rowBytes);
        std::vector<int64_t> touched;  // the rows the stretches fall into, in order
        for (const auto& [offset, bytes] : stretches)
            for (int64_t r = offset / rowBytes; !bytes.empty() && r <= (offset + static_cast<int64_t>(bytes.size()) - 1) / rowBytes; ++r)
                if (touched.empty() || touched.back() < r) touched.push_back(r);
        std::vector<unsigned char> data(unit);  // a unit pieced together from the stretches

        BuiltArray out;
        out.geometry = geo;
        out.dir = makeTempDir();
        std::vector<int> files;
        struct Closer {
            std::vector<int>& fds;
            ~Closer() {
                for (int fd : fds) ::close(fd);
            }
        } closer{files};
        for (size_t i = 0; i < geo.members; ++i) {
            auto path = out.dir / ("member" + std::to_string(i) + ".img");
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0) throw std::runtime_error("cannot write " + path.string());
            files.push_back(fd);
            const int64_t head = geo.offset(i) * 512;
            if (::ftruncate(fd, static_cast<off_t>(head + rows * static_cast<int64_t>(unit))) != 0)
                throw std::runtime_error("cannot size " + path.string());
            if (fill != 0 && head > 0)
                writeAt(fd, std::vector<unsigned char>(static_cast<size_t>(head), fill).data(), static_cast<size_t>(head), 0);
            out.memberPaths.push_back(path.string());
        }
        std::vector<unsigned char> parity(geo.level == 5 ? unit : 0);
        for (int64_t row : touched) {
            std::fill(parity.begin(), parity.end(), 0);
            SectorPlace p;
            for (size_t k = 0; k < perRow; ++k) {
                const int64_t q = row * static_cast<int64_t>(perRow) + static_cast<int64_t>(k);
                p = placeSector(geo, q * geo.stripeSectors);
                const unsigned char* from = unitBytes(stretches, q * static_cast<int64_t>(unit), data);
                if (detect::allBytes(from, unit, 0)) continue;
                writeAt(files[p.member], from, unit, p.memberSector * 512);
                if (p.parityMember >= 0) detect::xorBytes(parity.data(), from, unit);
            }
            if (p.parityMember >= 0 && !detect::allBytes(parity.data(), unit, 0)) {
                const size_t pm = static_cast<size_t>(p.parityMember);
                writeAt(files[pm], parity.data(), unit, (p.memberSector - geo.offset(p.member) + geo.offset(pm)) * 512);
            }
        }
        out.virtualBytes = rows * rowBytes;
        out.memberDataSectors = rows * static_cast<int64_t>(unit) / 512;
        return out;
    }

    // The unit of the disk from byte `at`: inside one stretch, its own bytes; otherwise
    // pieced together in `data` (zeros where no stretch lies).
    static const unsigned char* unitBytes(const std::vector<Stretch>& stretches, int64_t at, std::vector<unsigned char>& data) {
        const int64_t end = at + static_cast<int64_t>(data.size());
        auto it = std::upper_bound(stretches.begin(), stretches.end(), at,
                                   [](int64_t a, const Stretch& s) { return a < s.first; });
        if (it != stretches.begin()) {
            const auto& [offset, bytes] = *std::prev(it);
            if (offset + static_cast<int64_t>(bytes.size()) >= end) return bytes.data() + (at - offset);
            --it;
        }
        std::fill(data.begin(), data.end(), 0);
        for (; it != stretches.end() && it->first < end; ++it) {
            const int64_t from = std::max(at, it->first);
            const int64_t to = std::min(end, it->first + static_cast<int64_t>(it->second.size()));
            if (from < to)
                std::copy(it->second.begin() + (from - it->first), it->second.begin() + (to - it->first), data.begin() + (from - at));
        }
        return data.data();
    }

    static void writeAt(int fd, const unsigned char* bytes, size_t count, int64_t offset) {
        for (size_t done = 0; done < count;) {
            const ssize_t n = ::pwrite(fd, bytes + done, count - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
            if (n <= 0) throw std::runtime_error("cannot write a member");
            done += static_cast<size_t>(n);
        }
    }

    void check() const {
        if (geo.level != 0 && geo.level != 5) throw std::invalid_argument("level must be 0 or 5");
        if (geo.members < (geo.level == 5 ? 3u : 1u))
            throw std::invalid_argument("too few members for the level");
        if (geo.level == 5 && (geo.layout < 1 || geo.layout > 4))
            throw std::invalid_argument("RAID-5 layout must be 1, 2, 3 or 4");
        if (geo.stripeSectors <= 0) throw std::invalid_argument("stripe must be positive");
        if (!geo.offsets.empty() && geo.offsets.size() != geo.members)
            throw std::invalid_argument("one offset per member");
        for (int64_t o : geo.offsets)
            if (o < 0) throw std::invalid_argument("offsets must not be negative");
    }

    static std::filesystem::path makeTempDir() {
        std::string templ = (std::filesystem::temp_directory_path() / "quenlow-array-XXXXXX").string();
        if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
        return templ;
    }

    ArrayGeometry geo;
    unsigned char fill = 0;
};

}  // namespace quenlow::test
