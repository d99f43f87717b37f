// Body file lines in the details fls -m gives that the ext4 fixture has none of: names with
// control characters and '|', deleted entries, set-id and sticky bits, file systems that keep
// no permissions, times before 1970 or absent. (tests/cli/reports-check.py compares whole
// listings with fls and mactime.)

#include <gtest/gtest.h>

#include "cli/BodyFile.h"

using namespace quenlow;

TEST(BodyFile, LinesAsTheTimelineToolsReadThem) {
    fs::EntryTimes times;
    times.accessed = platform::UnixTime{1600000000, 5};
    times.modified = platform::UnixTime{-86400, 0};  // before 1970: none
    times.created = platform::UnixTime{1500000000, 0};
    fs::EntryIdentity ext;
    ext.number = 12;
    ext.mode = 0104755;  // set-user-ID
    ext.uid = 1000;
    ext.gid = 100;
    ext.createdIsOther = true;  // created is the change time: no birth time known
    fs::EntryIdentity link;
    link.mode = 0120777;
    struct Case {
        cli::BodyEntry entry;
        const char* line;
    };
    const Case cases[] = {
        {{"a\tb|c\x7f\xc3\xa9", false, false, 3, "", times, {}},
         "0|/a^b^c\x7f\xc3\xa9|0|r/rrwxrwxrwx|0|0|3|1600000000|0|0|1500000000\n"},
        {{"dir", true, true, 0, "", {}, {}}, "0|/dir (deleted)|0|d/drwxrwxrwx|0|0|0|0|0|0|0\n"},
        {{"bin/su", false, false, 9, "", times, ext}, "0|/bin/su|12|r/rrwsr-xr-x|1000|100|9|1600000000|0|0|0\n"},
        {{"l", false, false, 4, "a\nb", {}, link}, "0|/l -> a^b|0|l/lrwxrwxrwx|0|0|4|0|0|0|0\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(cli::bodyLine(c.entry), c.line);
    const std::pair<uint16_t, const char*> modes[] = {
        {041777, "d/drwxrwxrwt"}, {041776, "d/drwxrwxrwT"}, {0102644, "r/rrw-r-Sr--"}, {0140755, "s/hrwxr-xr-x"},
        {0010600, "p/prw-------"}, {0, "-/----------"},
    };
    for (const auto& [mode, text] : modes) EXPECT_EQ(cli::bodyModeText(mode, false), text) << std::oct << mode;
}
