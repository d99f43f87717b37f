// quenlow ARRAY volumes: the volumes of the array, from its partition table or a sector scan.

#include <iostream>

#include "cli/CliContext.h"
#include "recovery/DiskSet.h"
#include "cli/Command.h"
#include "cli/TerminalText.h"
#include "cli/VolumeSelection.h"

namespace quenlow::cli {

namespace {

struct VolumesOptions {
    ListingOptions listing;
    bool json = false;
};

// --auto: every volume of every disk, array and logical volume of the set, with its path.
void runAuto(CliContext& context, const VolumesOptions& o) {
    const ListingOptions& l = o.listing;
    if (l.gpt || l.scan || l.noSkip || l.start >= 0 || l.end >= 0 || l.filter) {
        context.error("--auto lists the tables and metadata of every disk and array itself; --gpt, --scan, --no-skip, "
                      "--start, --end and --filter do not go with it");
        context.exitStatus = kExitUsage;
        return;
    }
    if (!context.assembleDiskSet()) return;
    const auto& set = *context.diskSet;
    if (o.json) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (size_t i = 0; i < set.volumes.size(); ++i) {
            const auto& v = set.volumes[i];
            const int64_t bytes = volumes::recordSizeBytes(v.record);
            nlohmann::ordered_json item = {{"volume", i},
                                           {"file_system", v.record.fileSystem},
                                           {"size_bytes", bytes},
                                           {"start_sector", v.record.startSector},
                                           {"path", v.path},
                                           {"volume_size", v.record.volumeSizeText},
                                           {"size_sectors", bytes / 512}};
            if (!v.record.tableName.empty()) item["gpt_name"] = v.record.tableName;
            list.push_back(std::move(item));
        }
        printJson(list);
        return;
    }
    std::vector<std::vector<std::string>> rows;
    for (size_t i = 0; i < set.volumes.size(); ++i) {
        const auto& v = set.volumes[i];
        rows.push_back({std::to_string(i), v.record.fileSystem, v.record.volumeSizeText, std::to_string(v.record.startSector),
                        v.path});
    }
    printTable({"VOLUME", "FILE_SYSTEM", "VOLUME_SIZE", "START_SECTOR", "PATH"}, rows);
}

void run(CliContext& context, const VolumesOptions& o) {
    if (context.array.autoAssemble) return runAuto(context, o);
    recovery::VolumeChoice choice(o.listing.scan ? recovery::VolumeChoice::ScanMode::Advanced
                                                 : recovery::VolumeChoice::ScanMode::Standard);
    bool interrupted = false, unreadable = false;
    if (!listVolumes(context, o.listing, choice, &interrupted, &unreadable)) return;
    if (interrupted) context.feedback.message("Scanned Partitions (stopped: the volumes found so far)");
    // A listing with sectors the scan could not read may lack volumes: not a success.
    if (unreadable) context.exitStatus = kExitFailed;

    const bool gpt = o.listing.gpt && !o.listing.scan;  // a GPT listing: its entries' names too
    if (o.json) {
        // Keys in the order of the columns, then the same values as numbers: the volume's
        // number, its size in whole MiB as the column gives it, and its exact size in sectors
        // and bytes (the MiB of the column times 2^20 where the finder knows no more); a GPT
        // entry's own name.
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (size_t i = 0; i < choice.rows().size(); ++i) {
            const auto& row = choice.rows()[i];
            int64_t mib = recovery::VolumeChoice::leadingNumber(row.volumeSize);
            if (mib < 0 || mib > INT64_MAX / 1048576) mib = 0;
            int64_t bytes = row.record.sizeBytes >= 0 ? row.record.sizeBytes : mib * 1048576;
            nlohmann::ordered_json item = {{"volume", recovery::VolumeChoice::leadingNumber(row.volume)},
                                           {"volume_text", row.volume},
                                           {"file_system", row.fileSystem},
                                           {"volume_size", row.volumeSize},
                                           {"start_sector", row.record.startSector},
                                           {"row", i},
                                           {"size_mib", mib},
                                           {"size_sectors", bytes / 512},
                                           {"size_bytes", bytes}};
            if (gpt) item["gpt_name"] = row.record.tableName;
            list.push_back(std::move(item));
        }
        std::cout << terminalJson(list.dump(2, ' ', false, nlohmann::json::error_handler_t::replace)) << '\n';
        return;
    }
    std::vector<std::vector<std::string>> rows;
    for (const auto& row : choice.rows()) {
        rows.push_back({row.volume, row.fileSystem, row.volumeSize, row.startSector});
        if (gpt) rows.back().push_back(row.record.tableName);
    }
    std::vector<std::string> header{"VOLUME", "FILE_SYSTEM", "VOLUME_SIZE", "START_SECTOR"};
    if (gpt) header.push_back("GPT_NAME");
    printTable(header, rows);
}

const Registration registration{40, [](CLI::App& app, CliContext& context) {
    auto options = std::make_shared<VolumesOptions>();
    CLI::App* command = app.add_subcommand(
        "volumes",
        "list the volumes of the array: its partition table (MBR with logical volumes, or --gpt), or --scan every "
        "sector for boot sectors");
    addListingOptions(*command, options->listing);
    command->add_flag("--json", options->json, "print a JSON list of {volume, volume_text, file_system, volume_size, start_sector, row, size_mib, "
                     "size_sectors, size_bytes} (with --gpt also gpt_name); with --auto {volume, file_system, size_bytes, "
                     "start_sector (within its disk or array), path (the disks and arrays holding it), volume_size, size_sectors}");
    command->callback([options, &context] { run(context, *options); });
}};

}  // namespace

}  // namespace quenlow::cli
