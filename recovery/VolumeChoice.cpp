/*
 * Keeps the volume page's rows and selection over a list of volume records. The full listing
 * numbers each record by its index; the filter keeps records that start one sector after the one
 * before; a custom volume is added with start and end of 0. Selecting a row fills the start and
 * end sector texts. next() then builds the chosen record, either from the row or from the typed
 * sectors and file-system entry, and says which page follows. selected_ is an index into rows_, so
 * every change to rows_ moves or resets it.
 */
#include "recovery/VolumeChoice.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "filesystems/ParserRegistry.h"

namespace quenlow::recovery {

namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The file system a custom volume's entry treats it as: the registered parser with a kind
// whose first name the entry is (letter case ignored), or null.
const fs::ParserInfo* parserOfEntry(const std::string& entry) {
    for (const fs::ParserInfo& info : fs::registeredParsers())
        if (info.kind != volumes::FileSystemKind::Unnamed && !info.typeNames.empty() &&
            lower(info.typeNames.front()) == lower(entry))
            return &info;
    return nullptr;
}

// The text "0". Assigned as a string, not a literal: GCC 12 at -O3 warns falsely
// (-Wrestrict) on short literals assigned to strings.
const std::string kZero(1, '0');

std::string trimmed(const std::string& s) {
    size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return {};
    size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

}  // namespace

// strtoll reads the leading digits and ignores the rest, so "2048 MB" gives 2048 and "abc" gives
// 0; a value out of range sets ERANGE and gives 0 here instead of the clamped value.
int64_t VolumeChoice::leadingNumber(const std::string& text) {
    errno = 0;
    long long v = std::strtoll(text.c_str(), nullptr, 10);
    return errno == 0 ? v : 0;
}

// Accepts an optional sign followed by digits only, with spaces or tabs around them: " -12 "
// passes, while "12MB" and "+" do not; a value too big for long long fails through ERANGE.
bool VolumeChoice::isNumber(const std::string& text) {
    const std::string t = trimmed(text);
    size_t at = !t.empty() && (t[0] == '-' || t[0] == '+') ? 1 : 0;
    if (at == t.size()) return false;
    for (size_t i = at; i < t.size(); ++i)
        if (t[i] < '0' || t[i] > '9') return false;
    errno = 0;
    std::strtoll(t.c_str(), nullptr, 10);
    return errno == 0;
}

// Empty when the text is a number; otherwise the refusal, quoting the text as it was typed.
std::string VolumeChoice::notNumberText(const std::string& label, const std::string& text) {
    if (isNumber(text)) return {};
    return label + " \"" + text + "\" is not a number of sectors. Type a whole number.";
}

VolumeChoice::Row VolumeChoice::rowFor(const volumes::VolumeRecord& record) const {
    return {record.volumeNumber, record.fileSystem, record.volumeSizeText,
            std::to_string(record.startSector), record};
}

void VolumeChoice::clear() {
    rows_.clear();
    volumes_.clear();
    selected_ = -1;
}

// Renumbers every record by its position, so a row's volume text equals its index, and drops the
// selection.
void VolumeChoice::showListing() {
    rows_.clear();
    selected_ = -1;
    for (size_t i = 0; i < volumes_.size(); ++i) {
        volumes_[i].volumeNumber = std::to_string(i);
        rows_.push_back(rowFor(volumes_[i]));
    }
}

void VolumeChoice::addScannedRow(const volumes::VolumeRecord& record) {
    // The row goes on top, so a selected row moves down by one and the index follows it.
    rows_.insert(rows_.begin(), rowFor(record));
    if (selected_ >= 0) ++selected_;
}

int VolumeChoice::findRow(const std::string& volume) const {
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].volume == volume) return static_cast<int>(i);
    return -1;
}

void VolumeChoice::filter() {
    rows_.clear();
    selected_ = -1;
    // Keeps record i only when its start sector is one more than record i-1's: starts 63, 64, 200
    // keep only the record at 64. Each kept row goes on top, so the rows come out in reverse
    // order.
    for (size_t i = 1; i < volumes_.size(); ++i) {
        if (volumes_[i].startSector != volumes_[i - 1].startSector + 1) continue;
        volumes_[i].volumeNumber = std::to_string(i);
        rows_.insert(rows_.begin(), rowFor(volumes_[i]));
    }
}

// The custom record is numbered by its index in volumes_ and goes on top in Advanced scan mode, at
// the bottom otherwise.
int VolumeChoice::addCustomVolume() {
    volumes::VolumeRecord custom;
    custom.volumeNumber = std::to_string(volumes_.size());
    custom.fileSystem = "CUSTOM ";
    custom.volumeSizeText = kZero;
    custom.startSector = 0;
    volumes_.push_back(custom);
    int row;
    if (mode_ == ScanMode::Advanced) {
        rows_.insert(rows_.begin(), rowFor(custom));
        row = 0;
    } else {
        rows_.push_back(rowFor(custom));
        row = static_cast<int>(rows_.size()) - 1;
    }
    customSettings = true;
    selectRow(row);
    // Both texts are set to "0" after selectRow, whatever it worked out.
    startText = kZero;
    endText = kZero;
    return row;
}

bool VolumeChoice::selectRow(int row) {
    // An index outside rows_ changes nothing and returns false.
    if (row < 0 || row >= static_cast<int>(rows_.size())) return false;
    selected_ = row;
    const Row& r = rows_[static_cast<size_t>(row)];
    int64_t start = leadingNumber(r.startSector);
    int64_t size = leadingNumber(r.volumeSize);
    startText = std::to_string(start);
    // The end shown is the last sector of the volume (0 when it has no size): from its exact
    // length where the record has one, else from the MiB of its size text.
    int64_t product = size > 0 && size <= INT64_MAX / 2048 ? size * 2048 : 0;
    // An exact byte count of zero or more takes precedence: 1048576 bytes give 2048 sectors.
    if (r.record.sizeBytes >= 0) product = r.record.sizeBytes / 512;
    // The end is start + sectors - 1, so start 63 with 2048 sectors shows 2110; no size, or a sum
    // that would overflow, shows "0".
    endText = product > 0 && start <= INT64_MAX - product ? std::to_string(start + product - 1) : kZero;
    return true;
}

bool VolumeChoice::clickRow(int row) {
    if (!selectRow(row)) return false;
    const volumes::FileSystemKind kind = volumes::kindOf(rows_[static_cast<size_t>(row)].record);
    // For a known kind, the entry becomes the first one of that kind; unnamed and unknown kinds
    // leave the user's entry as it was.
    if (kind == volumes::FileSystemKind::Unnamed || kind == volumes::FileSystemKind::Unknown) return true;
    for (const auto& entry : fileSystemEntries()) {
        if (volumes::kindNamed(entry) == kind) {
            fileSystemEntry = entry;
            break;
        }
    }
    return true;
}

const std::vector<std::string>& VolumeChoice::fileSystemEntries() {
    // Built on the first call: "RAW" plus the upper-cased first type name of each registered
    // parser with a named kind, sorted.
    static const std::vector<std::string> entries = [] {
        std::vector<std::string> list{"RAW"};
        for (const fs::ParserInfo& info : fs::registeredParsers()) {
            if (info.kind == volumes::FileSystemKind::Unnamed || info.typeNames.empty()) continue;
            std::string entry = info.typeNames.front();
            std::transform(entry.begin(), entry.end(), entry.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
            list.push_back(entry);
        }
        std::sort(list.begin(), list.end());
        return list;
    }();
    return entries;
}

// Letter case is ignored; empty when no entry matches.
std::string VolumeChoice::entryNamed(const std::string& name) {
    for (const auto& entry : fileSystemEntries())
        if (lower(entry) == lower(name)) return entry;
    return {};
}

VolumeChoice::NextResult VolumeChoice::next() {
    // Without a valid selection the page stays.
    if (selected_ < 0 || selected_ >= static_cast<int>(rows_.size()))
        return {Outcome::Stay, "please select a valid volume."};
    const Row& row = rows_[static_cast<size_t>(selected_)];
    volumes::VolumeRecord chosen = row.record;

    // After custom sectors were applied and the box is off again, the record is rebuilt from the
    // row's texts, with "MB" removed from the size: "100 MB" gives "100".
    if (!customSettings && customApplied_) {
        // Back from a custom choice: the record as its row shows it.
        chosen.volumeNumber = row.volume;
        chosen.fileSystem = row.fileSystem;
        std::string size = row.volumeSize;
        for (size_t at; (at = size.find("MB")) != std::string::npos;) size.erase(at, 2);
        chosen.volumeSizeText = trimmed(size);
        chosen.startSector = leadingNumber(row.startSector);
    }

    bool raw = false;
    if (customSettings) {
        // Both texts must be whole numbers before anything is applied; the first one that is not
        // gives the refusal.
        for (const auto& [label, text] : {std::pair{"Start Sector:", &startText}, std::pair{"End Sector :", &endText}})
            if (std::string refusal = notNumberText(label, *text); !refusal.empty()) return {Outcome::Stay, refusal};
        customApplied_ = true;
        int64_t start = leadingNumber(startText);
        int64_t end = leadingNumber(endText);
        chosen.startSector = start;
        chosen.sizeBytes = -1;
        // The size text is (end - start + 1) / 2048 rounded down: start 0, end 2047 gives span
        // 2047 and size 1, and sizeBytes 1048576. An end at or before the start leaves the size at
        // 0 and sizeBytes at -1.
        if (end > start) {
            // (end - start + 1) / 2048 without overflow.
            uint64_t span = static_cast<uint64_t>(end) - static_cast<uint64_t>(start);
            chosen.volumeSizeText = std::to_string(span / 2048 + (span % 2048 + 1) / 2048);
            // The parsers read the sectors given, not whole MiB of them.
            if (span < static_cast<uint64_t>(INT64_MAX / 512)) chosen.sizeBytes = static_cast<int64_t>(span + 1) * 512;
        } else {
            chosen.volumeSizeText = kZero;
        }
        // An entry that is a registered parser's first type name gives the record that parser's
        // name and kind.
        if (const fs::ParserInfo* info = parserOfEntry(fileSystemEntry)) {
            chosen.fileSystem = info->typeNames.front();
            chosen.kind = info->kind;
        }
        // Raw is decided from the typed entry only under custom settings; a listed row goes on to
        // the kind check below.
        raw = volumes::kindNamed(fileSystemEntry) == volumes::FileSystemKind::Raw;
    }

    if (raw) {
        chosen.fileSystem = "RAW";
        chosen.kind = volumes::FileSystemKind::Raw;
        selectedVolume_ = chosen;
        return {Outcome::RawRecovery, {}};
    }
    // The chosen record is stored even when the page then stays for an unknown volume.
    selectedVolume_ = chosen;
    if (volumes::kindOf(chosen) == volumes::FileSystemKind::Unknown)
        return {Outcome::Stay, "can not parse unknown volume"};
    return {Outcome::RecoveryMode, {}};
}

}  // namespace quenlow::recovery
