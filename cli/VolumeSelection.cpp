/*
 * Defines the command-line options that list the volumes of a disk or array and pick one of them,
 * and does the listing and picking. listVolumes fills a recovery::VolumeChoice in one of two ways:
 * from the partition table or, with --scan, by scanning sectors for boot sectors. During a scan, a
 * Ctrl-C becomes a stop request. selectVolume checks how the options combine and resolves --fs to
 * a listed entry or a registered parser. It then lists the volumes, through listAutoVolume when
 * the array is auto-assembled, and clicks the named row or adds a custom volume. Finally it sets
 * the start, end and file system texts and lets the choice's next step accept or refuse the
 * result, copying the chosen record to the caller.
 */
#include "cli/VolumeSelection.h"

#include <algorithm>
#include <charconv>

#include "cli/CliContext.h"
#include "recovery/DiskSet.h"
#include "filesystems/ParserRegistry.h"
#include "disk/WorkControl.h"
#include "volumes/Partition.h"

namespace quenlow::cli {

namespace {

// Passes everything on to the terminal and turns Ctrl-C into a stop request, looked at
// whenever the scan reports (after every chunk).
class InterruptibleFeedback : public Feedback {
public:
    InterruptibleFeedback(Feedback& inner, WorkControl& control) : inner_(inner), control_(control) {}
    // Each status and position update polls the interrupt count, so a Ctrl-C takes effect at the
    // next report the scan makes.
    void status(const std::string& text) override { inner_.status(text); check(); }
    void detail(const std::string& text) override { inner_.detail(text); }
    void progressRange(int64_t low, int64_t high) override { inner_.progressRange(low, high); }
    void progressPosition(int64_t position) override { inner_.progressPosition(position); check(); }
    void message(const std::string& text) override { inner_.message(text); }
    bool ask(const std::string& question) override { return inner_.ask(question); }

private:
    void check() {
        if (interruptRequested()) control_.requestStop();
    }
    Feedback& inner_;
    WorkControl& control_;
};

// Reports a wrong combination of options with the usage exit status, and returns false so callers
// can return its result directly.
bool usage(CliContext& context, const std::string& text) {
    context.error(text);
    context.exitStatus = kExitUsage;
    return false;
}

std::string fileSystemNames() {
    std::string names;
    for (const auto& e : recovery::VolumeChoice::fileSystemEntries()) names += (names.empty() ? "" : ", ") + e;
    return names;
}

// Sector numbers: CLI11's NonNegativeNumber would name its bound, the largest double.
const CLI::Validator kSectorNumber(
    [](const std::string& text) {
        // Only a minus sign after leading blanks is refused here: " -5" gives "must be 0 or more
        // (got  -5)", and an empty text passes this check.
        const size_t first = text.find_first_not_of(" \t");
        return first != std::string::npos && text[first] == '-' ? "must be 0 or more (got " + text + ")" : std::string();
    },
    "SECTOR");

// --auto: the volume numbered VOL over the whole disk set, alone in `choice`, its container
// opened as the virtual disk in use.
bool listAutoVolume(CliContext& context, const VolumeSelectionOptions& o, recovery::VolumeChoice& choice) {
    const ListingOptions& l = o.listing;
    // --end is accepted only as the custom volume's end, that is, together with --at.
    if (l.gpt || l.scan || l.noSkip || l.start >= 0 || l.filter || o.scanEnd >= 0 || (o.listing.end >= 0 && o.customStart < 0))
        return usage(context, "--auto lists the tables and metadata of every disk and array itself; --gpt, --scan, "
                              "--no-skip, --start, --end and --filter do not go with it");
    if (o.volume.empty()) return usage(context, "--at with --auto: name the volume (VOL) whose disk holds the custom volume");
    if (!context.assembleDiskSet()) return false;
    const auto& found = context.diskSet->volumes;
    size_t index = 0;
    // VOL must be a decimal number with nothing after it. "2x" and "-1" are refused, as is any
    // index at or past the count of volumes found.
    const auto [at, ec] = std::from_chars(o.volume.data(), o.volume.data() + o.volume.size(), index);
    if (ec != std::errc() || at != o.volume.data() + o.volume.size() || index >= found.size()) {
        context.error("please select a valid volume. (no volume " + o.volume + " among the " + std::to_string(found.size()) +
                      " volumes of the disk set; see `volumes --auto`)");
        context.exitStatus = kExitUsage;
        return false;
    }
    // The record's container becomes the virtual disk that later reads go through.
    if (!context.openContainer(found[index].container)) return false;
    choice.clear();
    // The choice then holds this one record, and selectVolume picks row 0.
    choice.volumes().push_back(found[index].record);
    choice.showListing();
    return true;
}

}  // namespace

void addListingOptions(CLI::App& command, ListingOptions& o) {
    command.add_flag("--gpt", o.gpt, "read the partition table as GPT");
    command.add_flag("--scan", o.scan, "scan every sector for boot sectors instead of reading the partition table");
    command.add_flag("--no-skip", o.noSkip, "scan: do not skip the sectors of a volume found (finds backup boot sectors too)");
    command.add_option("--start", o.start, "scan: first sector to scan")->check(kSectorNumber);
    command.add_option("--end", o.end, "scan: no 1 MiB chunk starting beyond this sector is scanned")
        ->check(kSectorNumber);
    command.add_flag("--filter", o.filter, "keep only volumes starting one sector after the volume before them");
}

void addVolumeSelectionOptions(CLI::App& command, VolumeSelectionOptions& o) {
    command.add_option("VOL", o.volume, "the volume: its VOLUME number in the listing made with the same options");
    addListingOptions(command, o.listing);
    // Once --at exists, --end means two things, so its help is replaced after addListingOptions
    // has added it.
    command.get_option("--end")->description(
        "scan: no 1 MiB chunk starting beyond this sector is scanned; with --at: the custom volume's last sector");
    command.add_option("--scan-end", o.scanEnd, "scan: the scan's end, when --end gives a custom volume's end")
        ->check(kSectorNumber);
    command.add_option("--at", o.customStart, "a custom volume's first sector (there is no VOL then: the first argument is the PATH)")
        ->check(kSectorNumber);
    command.add_option("--fs", o.customFs,
                       "with --at: treat the volume as this file system: " + fileSystemNames() +
                           " (also ext2, ext3, ext4, exfat, hfsplus)");
}

bool listVolumes(CliContext& context, const ListingOptions& o, recovery::VolumeChoice& choice, bool* interrupted,
                 bool* unreadable) {
    // Scan-only options are refused without --scan before the array is opened, so a usage error
    // costs no disk access.
    if (!o.scan && (o.noSkip || o.start >= 0 || o.end >= 0))
        return usage(context, "--no-skip, --start and --end belong to --scan");
    if (o.start >= 0 && o.end >= 0 && o.end < o.start)
        return usage(context, "--end: the scan's end (sector " + std::to_string(o.end) + ") lies before its start (--start " +
                                  std::to_string(o.start) + ")");
    // The array is opened only when the context has no raid disk yet; otherwise the open one is
    // reused.
    if (!context.recovery.raidDisk && !context.openArray()) return false;
    disk::FileReadSeekRaid& disk = *context.recovery.raidDisk;
    // A --start at or beyond the disk's last sector is refused before any scan begins.
    if (o.start >= 0 && static_cast<uint64_t>(o.start) >= disk.totalSectors())
        return usage(context, "--start: sector " + std::to_string(o.start) + " lies at or beyond the virtual disk's end (" +
                                  std::to_string(disk.totalSectors()) + " sectors)");

    choice.clear();
    // Passed to the finder. In a scan, the feedback wrapper requests the stop on it, and
    // afterwards its state tells whether the scan was interrupted.
    WorkControl control;
    if (!o.scan) {
        volumes::Partition finder(disk, choice.volumes(), context.feedback, &control);
        // 1 reads the partition table as GPT, and 0 reads it as MBR.
        finder.gptFormat = o.gpt ? 1 : 0;
        finder.listPartitions();
        for (const auto& w : finder.warnings()) context.warn(w);
        if (finder.protectiveMbr && !o.gpt)
            context.warn("the MBR holds a protective entry (type 0xEE): this disk is partitioned with GPT; list it "
                         "with --gpt");
        choice.showListing();
    } else {
        // Ctrl-C is counted only after the handler is installed, which happens only for a scan.
        installInterruptHandler();
        InterruptibleFeedback feedback(context.feedback, control);
        volumes::Partition finder(disk, choice.volumes(), feedback, &control);
        // 1 skips past the sectors of each volume found, and 0 (--no-skip) does not.
        finder.skipVolumeSize = o.noSkip ? 0 : 1;
        // An unset --start or --end (-1) is passed to the finder as 0.
        finder.customStartSector = std::max<int64_t>(0, o.start);
        finder.customEndSector = std::max<int64_t>(0, o.end);
        finder.totalSectors = disk.totalSectors();
        // Each record is added as a row as soon as the scan reports it.
        finder.onScanRecord = [&](const volumes::VolumeRecord& r) { choice.addScannedRow(r); };
        finder.scanVolumes();
        // Clears the progress line so the warnings print on lines of their own.
        context.feedback.finishProgress();
        for (const auto& w : finder.warnings()) context.warn(w);
        if (interrupted != nullptr) *interrupted = control.stopRequested();
        // Sectors the scan could not read set *unreadable to true.
        if (unreadable != nullptr) *unreadable = !finder.unscanned().empty();
    }
    if (o.filter) choice.filter();
    return true;
}

bool selectVolume(CliContext& context, const VolumeSelectionOptions& o, volumes::VolumeRecord& selected) {
    const bool custom = o.customStart >= 0;
    ListingOptions listing = o.listing;
    int64_t customEnd = -1;
    if (custom) {
        // With --at, --end is the custom volume's last sector and --scan-end becomes the scan's
        // end. Without --at, --scan-end is another spelling of --end and may not be given with it.
        // For example, --at 2048 --end 4095 gives customEnd 4095.
        customEnd = listing.end;
        listing.end = o.scanEnd;
    } else if (o.scanEnd >= 0) {
        if (listing.end >= 0) return usage(context, "--end and --scan-end both give the scan's end");
        listing.end = o.scanEnd;
    }
    if (o.volume.empty() && !custom)
        return usage(context, "please select a valid volume. (name VOL as listed by `volumes`, or a custom volume with --at START --end END --fs NAME)");
    // A custom volume on its own needs all three of --at, --end and --fs; together with VOL, --at
    // alone is accepted.
    if (o.volume.empty() && (customEnd < 0 || o.customFs.empty()))
        return usage(context, "a custom volume needs --at START --end END --fs NAME");
    if (custom && customEnd >= 0 && customEnd < o.customStart)
        return usage(context, "--end: the custom volume's last sector (" + std::to_string(customEnd) +
                                  ") lies before its first (--at " + std::to_string(o.customStart) + ")");
    std::string entry;
    const fs::ParserInfo* registered = nullptr;  // a parser known by a name the list lacks
    if (!o.customFs.empty()) {
        // entryNamed gives the list's entry for a name, or empty. Only when it is empty is the
        // parser registry asked.
        entry = recovery::VolumeChoice::entryNamed(o.customFs);
        if (entry.empty()) registered = fs::findParser(o.customFs);
        // Another name of a listed file system (ext4, exfat, hfsplus) is that entry.
        for (const auto& e : recovery::VolumeChoice::fileSystemEntries())
            if (registered != nullptr && fs::findParser(e) == registered) {
                // A registered parser that is also behind a listed entry is taken as that entry,
                // so ext4, exfat or hfsplus counts as the listed file system.
                entry = e;
                registered = nullptr;
            }
        if (entry.empty() && registered == nullptr)
            return usage(context, "--fs: '" + o.customFs + "' is not one of " + fileSystemNames() +
                                      " (or ext2, ext3, ext4, exfat, hfsplus)");
    }

    // A scanned listing uses Advanced mode, and a partition-table listing uses Standard mode.
    recovery::VolumeChoice choice(listing.scan ? recovery::VolumeChoice::ScanMode::Advanced
                                               : recovery::VolumeChoice::ScanMode::Standard);
    bool interrupted = false;
    if (context.array.autoAssemble) {
        if (!listAutoVolume(context, o, choice)) return false;
    } else if (!listVolumes(context, listing, choice, &interrupted)) {
        return false;
    }
    // A stopped scan has listed only part of the disk, so no row of it is chosen.
    if (interrupted) {
        context.error("scan stopped: no volume chosen");
        context.exitStatus = kExitFailed;
        return false;
    }

    if (!o.volume.empty()) {
        // In auto mode the choice holds only the one volume listAutoVolume put there, so its row
        // is 0.
        int row = context.array.autoAssemble ? 0 : choice.findRow(o.volume);
        if (row < 0) {
            context.error("please select a valid volume. (no volume " + o.volume + " in the listing; see `volumes` with the same options)");
            context.exitStatus = kExitUsage;
            return false;
        }
        choice.clickRow(row);
        // Giving --at or a file system along with VOL marks the row's settings as overridden by
        // the texts set below.
        if (custom || !entry.empty()) choice.customSettings = true;
    } else {
        // Without VOL, a custom row is added and filled from --at, --end and --fs below.
        choice.addCustomVolume();
    }
    if (custom) choice.startText = std::to_string(o.customStart);
    if (customEnd >= 0) choice.endText = std::to_string(customEnd);
    if (!entry.empty()) choice.fileSystemEntry = entry;

    // next checks the selected row and settings. Stay means it refused, and its message says why.
    auto result = choice.next();
    if (result.outcome == recovery::VolumeChoice::Outcome::Stay) {
        // Over several members, a volume of no known kind is as often wrong array options.
        const auto& unknown = choice.selectedVolume();
        // The hint is added only for an unknown volume on a manually given array of more than one
        // member.
        if (unknown && volumes::kindOf(*unknown) == volumes::FileSystemKind::Unknown &&
            context.array.members.size() > 1 && !context.array.autoAssemble)
            result.message += " (its first sectors show no file system this build reads; if the array options are "
                              "wrong, `quenlow -m ... detect` proposes them)";
        context.error(result.message);
        context.exitStatus = kExitFailed;
        return false;
    }
    selected = *choice.selectedVolume();
    // In auto mode the record gets the number the user typed, which is its place in the disk set's
    // whole list.
    if (context.array.autoAssemble) selected.volumeNumber = o.volume;
    // For a parser found only through the registry, the record keeps the typed name and the kind
    // Unnamed.
    if (registered != nullptr) {  // known by the name typed only
        selected.fileSystem = o.customFs;
        selected.kind = volumes::FileSystemKind::Unnamed;
    }
    return true;
}

}  // namespace quenlow::cli
