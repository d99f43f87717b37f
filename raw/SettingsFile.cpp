/*
 * Turns the signature dialog's text fields into fixed-size records appended to a settings file,
 * and loads a settings file's records into the carving engine. encodeFields parses the fields with
 * trim, decimal32 and hexBytes and converts text to UTF-16. appendSignatureRecord first asks
 * settingsFileRefusal, which consults the source guard, and then numbers the record by the whole
 * records already in the file. Loading reads a bounded prefix through ReadOnlyFile, lets
 * parseSettings validate all of it, and only then adds entries. Records of the default file are
 * paired with finish names read line by line from a file beside it.
 */
#include "raw/SettingsFile.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <limits>

#include "platform/ReadOnlyFile.h"
#include "platform/SourceGuard.h"
#include "raw/myJpg.h"

namespace quenlow::raw {

namespace {

// The last whole record must start within the first MiB.
constexpr uint64_t kLastRecordLimit = 1048576;

// Strips spaces, tabs, CR and LF at both ends; text that is all blank becomes empty.
std::string trim(const std::string& text) {
    size_t a = text.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return "";
    size_t b = text.find_last_not_of(" \t\r\n");
    return text.substr(a, b - a + 1);
}

// A decimal field: its leading number (sign allowed), 0 when it starts with none, held to
// 32 bits.
int32_t decimal32(const std::string& field) {
    std::string t = trim(field);
    int64_t value = 0;
    const char* first = t.data();
    const char* last = t.data() + t.size();
    // from_chars accepts no '+', so it is stepped over. Trailing text is ignored, so "12kg" gives
    // 12 and "kg" gives 0.
    if (first != last && *first == '+') ++first;
    auto [ptr, ec] = std::from_chars(first, last, value);
    // A number too long even for 64 bits goes to the 32-bit limit of its sign. One that fits in 64
    // bits is clamped below, so "3000000000" gives 2147483647.
    if (ec == std::errc::result_out_of_range)
        return (first != last && *first == '-') ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max();
    if (ec != std::errc()) return 0;
    return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// Comma-separated hexadecimal bytes, "0x" optional, the low byte kept. False with the piece
// at fault in `bad` when one is not a hexadecimal number.
bool hexBytes(const std::string& text, std::vector<uint8_t>& bytes, std::string& bad) {
    size_t at = 0;
    // The <= test lets the text after the last comma be read once. Empty pieces are skipped, so
    // "1,,2," yields two bytes, and empty text returns true with no bytes.
    while (at <= text.size()) {
        size_t comma = text.find(',', at);
        std::string piece = trim(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        at = comma == std::string::npos ? text.size() + 1 : comma + 1;
        if (piece.empty()) continue;
        std::string digits = piece;
        // The prefix is dropped only when digits follow it, so a bare "0x" fails as a piece.
        if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits = digits.substr(2);
        uint64_t value = 0;
        auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
        // A number with too many digits for 64 bits counts as 0xFF. Otherwise only the low byte is
        // kept, so "1FF" also gives 0xFF.
        if (ec == std::errc::result_out_of_range) ec = std::errc(), ptr = digits.data() + digits.size(), value = 0xFF;
        // Any character left unparsed, like the 'g' of "1g", refuses the whole piece.
        if (ec != std::errc() || ptr != digits.data() + digits.size()) {
            bad = piece;
            return false;
        }
        bytes.push_back(static_cast<uint8_t>(value & 0xFF));
    }
    return true;
}

}  // namespace

std::u16string utf8ToUtf16(const std::string& text) {
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        uint32_t cp = 0xFFFD;
        // The lead byte gives the sequence length: 0xxxxxxx one, 110xxxxx two, 1110xxxx three,
        // 11110xxx four. Any other lead gives 0.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // A bad lead byte, or a sequence cut off by the end of the text, yields one U+FFFD and
        // steps a single byte, so the bytes after it are read afresh.
        if (n == 0 || i + n > text.size()) {
            ++i;
        } else {
            // 0x7F >> n keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three,
            // 0x07 for four.
            cp = n == 1 ? c : c & (0x7F >> n);
            bool ok = true;
            for (size_t k = 1; k < n; ++k) {
                unsigned char d = static_cast<unsigned char>(text[i + k]);
                if ((d & 0xC0) != 0x80) ok = false;
                cp = (cp << 6) | (d & 0x3F);
            }
            // A bad continuation byte, a value past U+10FFFF or a surrogate also gives U+FFFD with
            // a one-byte step.
            if (!ok || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
                cp = 0xFFFD;
                ++i;
            } else {
                i += n;
            }
        }
        // Above U+FFFF a surrogate pair is written: U+1F600 becomes 0xF600, then D83D and DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

EncodedFields encodeFields(const SignatureFields& fields, uint8_t recordNumber) {
    EncodedFields result;
    SignatureRecord rec;
    rec.recordNumber = recordNumber;
    std::u16string ext = utf8ToUtf16(fields.extension);
    // This is checked first, so an empty extension is reported before any signature fault.
    if (ext.empty()) {
        result.message = kExtensionEmptyText;
        return result;
    }
    rec.extension = ext.substr(0, kMaxExtensionUnits);
    rec.extensionLength = static_cast<uint8_t>(std::min<size_t>(ext.size(), 255));

    std::vector<uint8_t> start, end;
    std::string bad;
    // `bad` holds the piece from whichever signature failed; the start signature is parsed first.
    if (!hexBytes(fields.startSignature, start, bad) || !hexBytes(fields.endSignature, end, bad)) {
        result.message = "'" + bad + "' is not a hexadecimal byte..";
        return result;
    }
    if (start.empty()) {
        result.message = kSignatureEmptyText;
        return result;
    }
    // This check comes before the copies, so at most kMaxSignatureBytes bytes go into either
    // array.
    if (start.size() > kMaxSignatureBytes || end.size() > kMaxSignatureBytes) {
        result.message = "a signature holds at most 10 bytes..";
        return result;
    }
    std::copy(start.begin(), start.end(), rec.start.begin());
    std::copy(end.begin(), end.end(), rec.end.begin());
    rec.startLength = static_cast<uint8_t>(start.size());
    rec.endLength = static_cast<uint8_t>(end.size());

    int32_t sizeOffset = decimal32(fields.sizeOffset);
    // A zero or unreadable offset is stored as -1. parseSettings refuses size bytes whose offset
    // is not positive.
    rec.sizeOffset = sizeOffset != 0 ? sizeOffset : -1;
    rec.sizeBytes = decimal32(fields.sizeBytes);
    rec.headerSize = decimal32(fields.headerSize);
    rec.sizeIncludesHeader = fields.sizeIncludesHeader ? 1 : 0;
    rec.approximateSize = decimal32(fields.approximateSize);
    rec.skipSize = decimal32(fields.skipSize);
    rec.category = utf8ToUtf16(fields.category).substr(0, kMaxCategoryUnits);
    result.record = rec;
    return result;
}

std::string settingsFileRefusal(const std::string& path) {
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
        return path + " is not a plain file";
    if (std::string why = platform::sourceConflictAt(path); !why.empty())
        return path + ": " + why + "; nothing is written to a source";
    return {};
}

std::string appendSignatureRecord(const std::string& path, const SignatureFields& fields) {
    // The refusal comes before anything is read or opened, so a folder, a device or an open source
    // is never appended to.
    if (std::string why = settingsFileRefusal(path); !why.empty()) return "file can not be created: " + why;
    std::error_code ec;
    uint64_t length = 0;
    if (std::filesystem::exists(path, ec)) {
        length = std::filesystem::file_size(path, ec);
        if (ec) return "file can not be created: " + path + ": " + ec.message();
    }
    // The new record's number is the count of whole records already there: 0 for a missing file, 2
    // after two records.
    EncodedFields encoded = encodeFields(fields, static_cast<uint8_t>(length / kRecordBytes));
    if (!encoded.record) return encoded.message;
    std::array<uint8_t, kRecordBytes> bytes = encoded.record->encode();
    // Append mode keeps the existing records and creates the file when it is missing.
    std::ofstream out(path, std::ios::binary | std::ios::app);
    if (!out) return "file can not be created: " + path;
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the stream, so a failed write shows in the state checked next.
    out.close();
    if (!out) return "file can not be written: " + path;
    return kRecordSavedText;
}

LoadedRecords parseSettings(const std::vector<uint8_t>& bytes, bool isDefault) {
    LoadedRecords out;
    auto refuse = [&](const std::string& why) {
        out.records.clear();
        out.refusal = std::string(kNotValidText) + " (" + why + ")";
        return out;
    };
    // Bytes past the last whole record are ignored.
    const uint64_t whole = bytes.size() / kRecordBytes;
    if (whole == 0) return refuse("it holds no whole record of 171 bytes");
    if ((whole - 1) * kRecordBytes > kLastRecordLimit) return refuse("its last record starts beyond 1 MiB");
    std::span<const uint8_t> all(bytes);
    // The last whole record's number plus one is the record count the file claims. Only the
    // default file is spared the check of this record's size field.
    SignatureRecord last = SignatureRecord::parse(all.subspan((whole - 1) * kRecordBytes));
    if (!isDefault && (last.sizeBytes > 8 || last.sizeBytes < 0))
        return refuse("the last record's size field is wider than 8 bytes");
    const uint64_t count = uint64_t{last.recordNumber} + 1;
    // Claiming more records than are present is refused. Claiming fewer is accepted, and the
    // records past the count are not loaded: three whole records with last number 1 load two.
    if (count > whole)
        return refuse("the last record says " + std::to_string(count) + " records, the file holds " +
                      std::to_string(whole));
    for (uint64_t k = 0; k < count; ++k) {
        SignatureRecord rec = SignatureRecord::parse(all.subspan(k * kRecordBytes));
        std::string which = "record " + std::to_string(k) + ": ";
        if (rec.startLength == 0 || rec.startLength > kMaxSignatureBytes)
            return refuse(which + "start signature of " + std::to_string(rec.startLength) + " bytes");
        if (rec.endLength > kMaxSignatureBytes)
            return refuse(which + "end signature of " + std::to_string(rec.endLength) + " bytes");
        // Without an end signature, a positive size width means the size is read from the header.
        // Its offset must then be positive and the field must end within 512 bytes: offset 508
        // with 4 bytes passes, with 5 it is refused.
        if (rec.endLength == 0 && rec.sizeBytes > 0) {
            // The size is read from the file's first sector.
            if (rec.sizeOffset <= 0) return refuse(which + "size bytes without a size offset");
            if (rec.sizeBytes > 8) return refuse(which + "a size field wider than 8 bytes");
            // The sum is taken in 64 bits so that a large offset cannot wrap past the test.
            if (int64_t{rec.sizeOffset} + rec.sizeBytes > 512)
                return refuse(which + "its size field lies beyond the first sector");
        }
        out.records.push_back(rec);
    }
    return out;
}

std::vector<std::string> finishLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    // At most 256 lines are taken, the most records an 8-bit record number allows. A final newline
    // adds no empty line, and trimming drops a CR.
    while (at < text.size() && lines.size() < 256) {
        size_t nl = text.find('\n', at);
        lines.push_back(trim(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at)));
        at = nl == std::string::npos ? text.size() : nl + 1;
    }
    return lines;
}

namespace {

bool readWhole(const std::string& path, uint64_t limit, std::vector<uint8_t>& bytes) {
    platform::ReadOnlyFile file;
    if (!file.open(path)) return false;
    // The read is capped at `limit`, and a shorter read shrinks the buffer to what was read.
    uint64_t size = std::min<uint64_t>(file.size(), limit);
    bytes.resize(static_cast<size_t>(size));
    // An empty file succeeds with no bytes, which parseSettings then refuses.
    if (size == 0) return true;
    int64_t got = file.readAt(bytes.data(), bytes.size(), 0);
    if (got < 0) return false;
    bytes.resize(static_cast<size_t>(got));
    return true;
}

}  // namespace

bool loadSettingsFile(const std::string& path, bool isDefault, myJpg& engine, Feedback& feedback) {
    if (path.empty()) return true;
    std::vector<uint8_t> bytes;
    // One byte past the largest valid file tells an oversized one.
    constexpr uint64_t kLargest = kLastRecordLimit + 2 * kRecordBytes;
    // A default file that cannot be opened fails silently, but a default file whose contents are
    // refused is still reported below.
    if (!readWhole(path, kLargest, bytes)) {
        if (!isDefault) feedback.message(std::string(kCannotOpenText) + ": " + path);
        return false;
    }
    LoadedRecords loaded = parseSettings(bytes, isDefault);
    if (!loaded.refusal.empty()) {
        feedback.message(loaded.refusal + ": " + path);
        return false;
    }
    std::vector<std::string> finishes;
    if (isDefault) {
        std::filesystem::path beside = std::filesystem::path(path).parent_path() / kDefaultFinishName;
        std::vector<uint8_t> text;
        // A missing or unreadable finishes file leaves every default type with the finish
        // entryFromRecord gives.
        if (readWhole(beside.string(), 64 * 1024, text)) finishes = finishLines(std::string(text.begin(), text.end()));
    }
    for (size_t k = 0; k < loaded.records.size(); ++k) {
        SignatureEntry entry = entryFromRecord(loaded.records[k]);
        // Line k belongs to record k; an unknown name gives Finish::None.
        if (k < finishes.size()) entry.finish = finishFromName(finishes[k]).value_or(Finish::None);
        // typeCount is read before addType, so each new type gets the engine's count from before
        // it was added.
        engine.addType(std::move(entry), typeFromRecord(loaded.records[k], static_cast<int>(engine.typeCount())));
    }
    return true;
}

}  // namespace quenlow::raw
