#pragma once
// What every command of `quenlow` shares: the array options, the recovery context, the
// terminal feedback, and exit statuses.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "disk/FileReadSeekRaid.h"
#include "disk/RecoveryContext.h"
#include "cli/TerminalFeedback.h"

namespace quenlow::recovery {
class DiskSet;
}

namespace quenlow::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// --layout when it is not given: 3 under RAID-5.
inline constexpr int kLayoutNotGiven = -2147483647 - 1;

// -l when it is not given (-1 is linear, RaidGeometry::kLinear).
inline constexpr int kLevelNotGiven = -2;

struct ArrayOptions {
    std::vector<std::string> members;  // paths, or MISSING in any letter case
    bool vhd = false;
    std::string levelText;   // -l as given: 0, 1, 5, 6, 10 or linear
    std::string layoutText;  // --layout as given: 1-4 (RAID-5/6), n2, n3, f2, o2 (RAID-10)
    // From the texts by parseLevelOptions().
    int level = kLevelNotGiven;
    int layout = kLayoutNotGiven;  // RAID-5/6 parity layout
    int raid10Layout = 0x102;      // RAID-10: md's layout word
    int64_t stripe = 128;
    std::string offsets;  // comma-separated sectors; empty: each member's probed offset
    std::vector<std::string> mapfiles;  // INDEX=FILE: a GNU ddrescue mapfile of member INDEX's image
    double readTimeout = 60;  // seconds one member read may last before the member is given up; 0: for ever
    // --auto: the members are a disk set assembled from the metadata they carry (arrays in
    // partitions, several arrays, logical volumes); volumes are then numbered over all of it.
    bool autoAssemble = false;
};

struct CliContext {
    CliContext();
    ~CliContext();
    CliContext(const CliContext&) = delete;
    CliContext& operator=(const CliContext&) = delete;

    ArrayOptions array;
    disk::RecoveryContext recovery;
    TerminalFeedback feedback;
    bool yes = false;    // --yes: answer questions with yes
    int exitStatus = kExitOk;
    // --auto: the disk set, assembled once by assembleDiskSet().
    std::unique_ptr<recovery::DiskSet> diskSet;

    // --auto: assembles the members as a disk set (once) and warns of what it says against
    // itself. On failure (no member given, none readable) prints why and returns false.
    bool assembleDiskSet();
    // --auto: opens container `index` of the disk set as the virtual disk in use
    // (recovery.raidDisk). On failure prints why and returns false.
    bool openContainer(size_t index);

    // Reads -l and --layout into level, layout and raid10Layout; for text that is not a
    // level or a layout of it, prints an error naming the option and returns false (status
    // kExitUsage).
    bool parseLevelOptions();
    // After parseLevelOptions(): whether the members given can make an array of the level
    // and layout given (RAID-5 three or more, RAID-6 four, RAID-10 as many as its copies);
    // if not, prints an error naming --member and returns false (status kExitUsage).
    bool levelFitsMembers();
    // Checks the array options (members given, level, layout, stripe, mapfiles) and, for a
    // bad one, prints an error naming it and returns false; the status is then kExitUsage.
    bool validateArrayOptions();
    // Appends the sectors of the offsets list to `offsets`; on a bad item prints an error
    // naming it and returns false (status kExitUsage).
    bool parseOffsets(std::vector<int64_t>& offsets);
    // The mapfile of each member from the --mapfile options ("" for none); on a bad one
    // prints an error naming it and returns false (status kExitUsage).
    bool parseMapfiles(std::vector<std::string>& mapfiles);
    // Probes every member with `raid` (which learns the LDM data size) and fills `offsets`
    // from the offsets list, or from the probe when none was given.
    bool resolveOffsets(disk::FileReadSeekRaid& raid, std::vector<int64_t>& offsets);
    // Creates the RAID virtual disk from the options and opens it, and prints on standard
    // error what the array cannot give back (its warnings). On failure prints the reason and
    // sets exitStatus (usage errors, the array's settings among them, 2; others 1).
    bool openArray();

    // Prints on standard error, for each member of the opened array that had any, its
    // count of unreadable, skipped and rebuilt sectors.
    void reportMemberReads();

    // Prints an error to standard error: "quenlow: <text>".
    void error(const std::string& text);
    // Prints a warning to standard error: "quenlow: warning: <text>".
    void warn(const std::string& text);
};

// Checks that an option's text is a whole number a 64-bit integer holds (the conversion
// would otherwise clamp a larger one to the largest integer).
CLI::Validator wholeNumber();

// Member names of the options as the virtual disk takes them (MISSING -> "MISSING DISK").
std::string memberName(const std::string& option);

// Prints a JSON value to standard output (pretty, one trailing newline; text that is not
// UTF-8 is replaced, never thrown over).
void printJson(const nlohmann::json& value);
void printJson(const nlohmann::ordered_json& value);
// Prints rows as aligned columns under a header, names escaped for the terminal.
void printTable(const std::vector<std::string>& header,
                const std::vector<std::vector<std::string>>& rows);

}  // namespace quenlow::cli
