/*
 * Tests the volume-selection page's model without widgets. VolumeChoice holds the found records,
 * the rows it shows, the selected row and the custom-setting texts. next() turns the choice into
 * an outcome, a message and a selected record. In Standard mode, showListing lists records in the
 * order found; in Advanced scan mode, each addScannedRow puts a new row on top. The tests always
 * fill volumes() before building rows from it.
 */
#include <gtest/gtest.h>

#include "recovery/VolumeChoice.h"

using quenlow::recovery::VolumeChoice;
using quenlow::volumes::VolumeRecord;
using Mode = VolumeChoice::ScanMode;
using Outcome = VolumeChoice::Outcome;

namespace {

// The volume number is left empty: in Standard mode the row number comes from the record's
// position.
VolumeRecord rec(const char* fs, const char* size, int64_t start) { return {fs, "", size, start}; }

// Flattens each row to "volume|fileSystem|size|startSector" for comparison.
std::vector<std::string> shown(const VolumeChoice& c) {
    std::vector<std::string> out;
    for (const auto& r : c.rows()) out.push_back(r.volume + "|" + r.fileSystem + "|" + r.volumeSize + "|" + r.startSector);
    return out;
}

using Rows = std::vector<std::string>;

VolumeChoice listed(std::vector<VolumeRecord> records) {
    VolumeChoice c(Mode::Standard);
    c.volumes() = std::move(records);
    c.showListing();
    return c;
}

}  // namespace

TEST(VolumeChoice, ListingNumbersRowsInTheOrderFound) {
    VolumeChoice c = listed({rec("NTFS", "100   MB", 2048), rec("FAT32", "50  MB", 206848)});
    EXPECT_EQ(shown(c), (Rows{"0|NTFS|100   MB|2048", "1|FAT32|50  MB|206848"}));
    // findRow looks a row up by its volume text, returning its index or -1.
    EXPECT_EQ(c.findRow("1"), 1);
    EXPECT_EQ(c.findRow("2"), -1);

    VolumeChoice scan(Mode::Advanced);
    for (int i = 0; i < 3; ++i) {
        VolumeRecord r = rec("NTFS", "1   MB", 100 * i);
        r.volumeNumber = std::to_string(i);
        scan.volumes().push_back(r);
        scan.addScannedRow(r);
    }
    // Each scanned row goes on top, so records 0, 1 and 2 show in reverse, and volume "0" is row
    // 2.
    EXPECT_EQ(shown(scan), (Rows{"2|NTFS|1   MB|200", "1|NTFS|1   MB|100", "0|NTFS|1   MB|0"}));
    EXPECT_EQ(scan.findRow("0"), 2);
}

TEST(VolumeChoice, FilterKeepsRecordsStartingOneAfterThePrevious) {
    VolumeChoice c = listed({rec("NTFS", "1   MB", 63), rec("NTFS", "1   MB", 64), rec("NTFS", "1   MB", 2048)});
    // Only a record starting one sector after the previous record is kept: of 63, 64 and 2048,
    // only 64 (63 + 1). A single record has no predecessor and leaves nothing.
    c.filter();
    EXPECT_EQ(shown(c), (Rows{"1|NTFS|1   MB|64"}));
    VolumeChoice one = listed({rec("NTFS", "1   MB", 63)});
    one.filter();
    EXPECT_TRUE(one.rows().empty());
    // Kept rows come newest on top.
    VolumeChoice run = listed({rec("A", "1", 10), rec("B", "1", 11), rec("C", "1", 12)});
    run.filter();
    // From 10, 11 and 12, both 11 and 12 follow their predecessor. They keep their original
    // numbers and show newest on top.
    EXPECT_EQ(shown(run), (Rows{"2|C|1|12", "1|B|1|11"}));
}

TEST(VolumeChoice, SelectingARowFillsTheCustomSectors) {
    VolumeChoice c = listed({rec("NTFS", "100   MB", 2048), rec("Unknown", "0   MB", 63), rec("extX", "5", 9)});
    // Row 0 fills start 2048 and end 2048 + 100 MB × 2048 sectors - 1 = 206847.
    c.clickRow(0);
    EXPECT_EQ(c.startText, "2048");
    EXPECT_EQ(c.endText, std::to_string(2048 + 100 * 2048 - 1));
    EXPECT_EQ(c.fileSystemEntry, "NTFS");
    c.clickRow(1);
    // A 0 MB row sets the end to 0, not to start - 1.
    EXPECT_EQ(c.endText, "0");
    EXPECT_EQ(c.fileSystemEntry, "NTFS");  // no entry begins with "Unknown": no change
    c.clickRow(2);
    // The entry that matches the row is taken in its upper-case form, "EXTX" for "extX".
    EXPECT_EQ(c.fileSystemEntry, "EXTX");
    // Row 3 does not exist among three rows, so it cannot be selected.
    EXPECT_FALSE(c.selectRow(3));
}

TEST(VolumeChoice, NextChecksTheChoice) {
    VolumeChoice c = listed({rec("NTFS", "100   MB", 2048), rec("Unknown", "3   MB", 63)});
    EXPECT_EQ(c.next().message, "please select a valid volume.");
    c.clickRow(1);
    // An unknown file system keeps the page with a message instead of moving on.
    auto unknown = c.next();
    EXPECT_EQ(unknown.outcome, Outcome::Stay);
    EXPECT_EQ(unknown.message, "can not parse unknown volume");
    c.clickRow(0);
    EXPECT_EQ(c.next().outcome, Outcome::RecoveryMode);
    // The selected record carries the row's size text unchanged, "MB" included.
    EXPECT_EQ(c.selectedVolume()->volumeSizeText, "100   MB");
}

TEST(VolumeChoice, CustomSettingsOverrideStartSizeAndFileSystem) {
    VolumeChoice c = listed({rec("Unknown", "3   MB", 63)});
    c.clickRow(0);
    c.customSettings = true;
    // 2048 through 4095 is 2048 sectors, 1 MB. The entry "FAT32" yields the file system text
    // "fat32".
    c.startText = "2048";
    c.endText = "4095";
    c.fileSystemEntry = "FAT32";
    EXPECT_EQ(c.next().outcome, Outcome::RecoveryMode);  // an unknown row parsed as FAT32
    EXPECT_EQ(c.selectedVolume()->fileSystem, "fat32");
    EXPECT_EQ(c.selectedVolume()->volumeSizeText, "1");
    EXPECT_EQ(c.selectedVolume()->startSector, 2048);
    // An end before the start gives size "0". "EXTX" maps back to "extX".
    c.endText = "100";
    c.fileSystemEntry = "EXTX";
    c.next();
    EXPECT_EQ(c.selectedVolume()->volumeSizeText, "0");
    EXPECT_EQ(c.selectedVolume()->fileSystem, "extX");
    c.endText = "2999";  // under 1 MiB: the text says 0, the parsers read its 952 sectors
    c.next();
    EXPECT_EQ(c.selectedVolume()->volumeSizeText, "0");
    EXPECT_EQ(quenlow::volumes::recordSizeBytes(*c.selectedVolume()), 952 * 512);
    // 0 through INT64_MAX is 2^63 sectors, which does not fit int64_t. The size still comes out as
    // 2^63 / 2048 MB, written as INT64_MAX/2048 + 1.
    c.endText = "9223372036854775807";
    c.startText = "0";
    c.next();
    EXPECT_EQ(c.selectedVolume()->volumeSizeText, std::to_string(INT64_MAX / 2048 + 1));
    // Letters, an empty text and a number too large for int64_t are each refused. The message
    // starts with the field name and the text as typed.
    for (const char* typed : {"2k", "", "99999999999999999999"}) {
        c.startText = typed;
        const auto refused = c.next();
        EXPECT_EQ(refused.outcome, Outcome::Stay) << typed;
        EXPECT_EQ(refused.message.rfind("Start Sector: \"" + std::string(typed) + "\" is not a number", 0), 0u);
    }
    // A valid start again, with spaces around it, before custom settings are turned off.
    c.startText = " 0 ";

    // Custom settings off again: the record as its row shows it, without "MB".
    c.customSettings = false;
    // With custom settings off, the unknown row is refused again, and its record returns to the
    // row's size and start.
    EXPECT_EQ(c.next().message, "can not parse unknown volume");
    EXPECT_EQ(c.selectedVolume()->volumeSizeText, "3");
    EXPECT_EQ(c.selectedVolume()->startSector, 63);
}

TEST(VolumeChoice, RawGoesToRawRecoveryWhateverTheRow) {
    VolumeChoice c = listed({rec("Unknown", "3   MB", 63)});
    c.clickRow(0);
    c.customSettings = true;
    // The raw entry sends the choice to raw recovery whatever file system the row has, recording
    // it as "RAW".
    c.fileSystemEntry = VolumeChoice::entryNamed("raw");
    auto r = c.next();
    EXPECT_EQ(r.outcome, Outcome::RawRecovery);
    EXPECT_EQ(c.selectedVolume()->fileSystem, "RAW");
}

TEST(VolumeChoice, CustomVolumeIsAddedAtTheEndOrOnTop) {
    VolumeChoice c = listed({rec("NTFS", "1   MB", 63)});
    // In Standard mode the custom row is appended, numbered by its position, with size 0 and start
    // 0. Custom settings are turned on with both sector texts reset to "0".
    int row = c.addCustomVolume();
    EXPECT_EQ(row, 1);
    EXPECT_EQ(shown(c).back(), "1|CUSTOM |0|0");
    EXPECT_TRUE(c.customSettings);
    EXPECT_EQ(c.startText, "0");
    EXPECT_EQ(c.endText, "0");
    c.startText = "2048";
    c.endText = "4095";
    c.fileSystemEntry = "NTFS";
    EXPECT_EQ(c.next().outcome, Outcome::RecoveryMode);
    EXPECT_EQ(c.selectedVolume()->fileSystem, "ntfs");

    VolumeChoice scan(Mode::Advanced);
    VolumeRecord r = rec("NTFS", "1   MB", 63);
    r.volumeNumber = "0";
    scan.volumes().push_back(r);
    scan.addScannedRow(r);
    // In Advanced mode the custom row goes on top at index 0 and is selected, and is numbered
    // after the one scanned row.
    EXPECT_EQ(scan.addCustomVolume(), 0);
    EXPECT_EQ(shown(scan).front(), "1|CUSTOM |0|0");
    EXPECT_EQ(scan.selectedRow(), 0);
}
