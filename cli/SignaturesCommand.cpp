// quenlow signatures add FILE ... / signatures list FILE [--json]: the signature dialog on
// the command line. `add` appends one record to a settings file (created when missing);
// `list` shows the records a file yields to the carving engine.

#include <iostream>

#include "cli/CliContext.h"
#include "cli/Command.h"
#include "cli/TerminalText.h"
#include "platform/ReadOnlyFile.h"
#include "platform/TextConvert.h"
#include "raw/SettingsFile.h"

namespace quenlow::cli {

namespace {

// The add subcommand's file and the raw fields handed to appendSignatureRecord.
struct AddOptions {
    std::string file;
    raw::SignatureFields fields;
};

// The list subcommand's file and output choice.
struct ListOptions {
    std::string file;
    bool json = false;
};

// Writes each byte as two uppercase hex digits, comma-separated, for no more than the array holds:
// bytes FF D8 with length 2 give "FF,D8", and length 0 gives "".
std::string hexText(const std::array<uint8_t, raw::kMaxSignatureBytes>& bytes, size_t length) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < std::min(length, bytes.size()); ++i) {
        if (i > 0) out += ",";
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

void add(CliContext& context, const AddOptions& o) {
    // Members given with -m are held open as sources while the file is written, so it can be
    // none of them (nor the file behind one).
    std::vector<platform::ReadOnlyFile> members(context.array.members.size());
    // Members named as missing are skipped. The vector lives until add returns, so every opened
    // member stays open while the record is appended.
    for (size_t i = 0; i < members.size(); ++i)
        if (memberName(context.array.members[i]) != disk::kMissingDiskName) members[i].open(context.array.members[i]);
    std::string message = raw::appendSignatureRecord(o.file, o.fields);
    // Success is only the exact saved text; any other message is an error.
    if (message != raw::kRecordSavedText) {
        context.error(o.file + ": " + message);
        // The fields' refusals are bad usage; a file that cannot be written is a failure.
        context.exitStatus = message.rfind("file can not", 0) == 0 ? kExitFailed : kExitUsage;
        return;
    }
    std::cout << message << "\n";
    context.exitStatus = kExitOk;
}

// Reads a signature file read-only, hands its bytes to the settings parser, and prints the records
// it yields as JSON or as a table. An open failure or a refusal from the parser is kExitFailed.
void list(CliContext& context, const ListOptions& o) {
    platform::ReadOnlyFile file;
    if (!file.open(o.file)) {
        context.error(std::string(raw::kCannotOpenText) + ": " + file.error());
        context.exitStatus = kExitFailed;
        return;
    }
    // A valid file is at most 1 MiB and a record; read one record more to tell a larger one.
    std::vector<uint8_t> bytes(static_cast<size_t>(std::min<uint64_t>(file.size(), 1048576 + 2 * raw::kRecordBytes)));
    // An empty file skips the read. A negative read result leaves an empty buffer, which goes to
    // the parser like an empty file.
    int64_t got = bytes.empty() ? 0 : file.readAt(bytes.data(), bytes.size(), 0);
    bytes.resize(got < 0 ? 0 : static_cast<size_t>(got));
    raw::LoadedRecords loaded = raw::parseSettings(bytes, false);
    if (!loaded.refusal.empty()) {
        context.error(o.file + ": " + loaded.refusal);
        context.exitStatus = kExitFailed;
        return;
    }
    if (o.json) {
        nlohmann::ordered_json all = nlohmann::ordered_json::array();
        // UTF-16 extension and category become UTF-8, and start and end bytes become hex text as
        // in the table.
        for (const raw::SignatureRecord& r : loaded.records) {
            nlohmann::ordered_json j;
            j["record"] = r.recordNumber;
            j["extension"] = platform::utf16ToUtf8(r.extension);
            j["extension_length"] = r.extensionLength;
            j["start"] = hexText(r.start, r.startLength);
            j["end"] = hexText(r.end, r.endLength);
            j["size_offset"] = r.sizeOffset;
            j["size_bytes"] = r.sizeBytes;
            j["header_size"] = r.headerSize;
            j["size_includes_header"] = r.sizeIncludesHeader != 0;
            j["approximate_size"] = r.approximateSize;
            j["skip_size"] = r.skipSize;
            j["category"] = platform::utf16ToUtf8(r.category);
            all.push_back(j);
        }
        printJson(all);
    } else {
        std::vector<std::vector<std::string>> rows;
        // The table has the JSON keys minus extension_length, with "yes" or "no" for whether the
        // size counts the header.
        for (const raw::SignatureRecord& r : loaded.records)
            rows.push_back({std::to_string(r.recordNumber), platform::utf16ToUtf8(r.extension),
                            hexText(r.start, r.startLength), hexText(r.end, r.endLength),
                            std::to_string(r.sizeOffset), std::to_string(r.sizeBytes), std::to_string(r.headerSize),
                            r.sizeIncludesHeader ? "yes" : "no", std::to_string(r.approximateSize),
                            std::to_string(r.skipSize), platform::utf16ToUtf8(r.category)});
        writeTable(std::cout,
                   {"#", "Ext", "Start", "End", "Size offset", "Size bytes", "Header", "Incl.", "Approx. size", "Skip",
                    "Category"},
                   rows);
    }
    context.exitStatus = kExitOk;
}

// Adds the signatures command, which needs one of its two subcommands, add or list. Each
// subcommand has its own options object, captured by its callback.
Registration registration(70, [](CLI::App& app, CliContext& context) {
    auto* cmd = app.add_subcommand("signatures", "write and read signature files for carve");
    cmd->require_subcommand(1);

    auto a = std::make_shared<AddOptions>();
    auto* addCmd = cmd->add_subcommand("add", "append one file type to a signature file (created when missing)");
    addCmd->add_option("FILE", a->file, "the signature file")->required();
    addCmd->add_option("--ext", a->fields.extension, "the extension, without a dot (4 letters are kept)")->required();
    addCmd->add_option("--start", a->fields.startSignature,
                       "the bytes a file starts with: hexadecimal, comma-separated, 0x optional; 2A matches any byte")
        ->required();
    addCmd->add_option("--end", a->fields.endSignature, "the bytes a file ends with (optional)");
    addCmd->add_option("--size-offset", a->fields.sizeOffset, "where the file's size lies in its first sector");
    addCmd->add_option("--size-bytes", a->fields.sizeBytes, "the size field's width in bytes (little-endian)");
    addCmd->add_option("--header-size", a->fields.headerSize, "header bytes the size field does not count");
    addCmd->add_flag("--size-includes-header", a->fields.sizeIncludesHeader, "the size field counts the header too");
    addCmd->add_option("--approx-size", a->fields.approximateSize, "the size of a file whose end is not known, in bytes");
    addCmd->add_option("--skip", a->fields.skipSize, "bytes to skip after a find (kept on sector starts)");
    addCmd->add_option("--category", a->fields.category, "the category to list the finds under (49 characters)");
    addCmd->callback([&context, a] { add(context, *a); });

    auto l = std::make_shared<ListOptions>();
    auto* listCmd = cmd->add_subcommand("list", "show the records of a signature file");
    listCmd->add_option("FILE", l->file, "the signature file")->required();
    listCmd->add_flag("--json", l->json, "one JSON object per record");
    listCmd->callback([&context, l] { list(context, *l); });
});

}  // namespace

}  // namespace quenlow::cli
