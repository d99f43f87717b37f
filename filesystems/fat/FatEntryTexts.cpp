// The texts and times of the FAT entries: DOS dates and times taken as stored.

#include <cstdio>

#include "filesystems/EntryFormat.h"
#include "filesystems/fat/FatVolumeParser.h"

namespace quenlow::fs {

namespace {

// February allows 29 days here, so the leap rule below only has to reject 29 February in common
// years such as 1900.
bool validDate(int year, int month, int day) {
    static constexpr int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return false;
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return !(month == 2 && day == 29 && !leap);
}

// The fields are unpacked without any check, and seconds are stored halved: time 0x7BCF gives
// 15:30:30, while a zero date gives month 0 and day 0.
platform::CalendarTime calendar(uint16_t date, uint16_t time) {
    platform::CalendarTime c;
    c.year = 1980 + (date >> 9);
    c.month = (date >> 5) & 15;
    c.day = date & 31;
    c.hour = time >> 11;
    c.minute = (time >> 5) & 63;
    c.second = (time & 31) * 2;
    return c;
}

}  // namespace

// Refs are one-based, so ref 1 is records_[0]; kNoEntry or a ref past the count gives null.
const FatDirRecord* FatVolumeParser::record(EntryRef ref) const {
    if (ref == kNoEntry || ref > records_.size()) return nullptr;
    return &records_[static_cast<size_t>(ref - 1)];
}

EntryTexts FatVolumeParser::entryTexts(EntryRef entry) {
    EntryTexts texts;
    const FatDirRecord* r = record(entry);
    if (r == nullptr) return texts;
    texts.created = dateText(calendar(r->createDate, r->createTime));
    platform::CalendarTime a = calendar(r->accessDate, 0);
    char text[64];
    // The access date stores no time, so only month/day/year is printed.
    std::snprintf(text, sizeof text, "%02d/%02d/%d ", a.month, a.day, a.year);
    texts.accessed = text;
    texts.modified = dateText(calendar(r->writeDate, r->writeTime));
    if (r->attributes & kFatReadOnly) texts.attributes += "-R";
    if (r->attributes & kFatHidden) texts.attributes += "-H";
    if (r->attributes & kFatSystem) texts.attributes += "-S";
    if (r->attributes & kFatArchive) texts.attributes += "-A";
    return texts;
}

// Returns nothing for impossible fields, such as month 13, hour 24 or a stored second value of 31
// (62 s); the valid fields are counted as UTC.
std::optional<platform::UnixTime> FatVolumeParser::dosTime(uint16_t date, uint16_t time) {
    platform::CalendarTime c = calendar(date, time);
    if (!validDate(c.year, c.month, c.day) || c.hour > 23 || c.minute > 59 || c.second > 59) return std::nullopt;
    int64_t days = platform::daysFromCivil(c.year, c.month, c.day);
    return platform::UnixTime{days * 86400 + c.hour * 3600 + c.minute * 60 + c.second, 0};
}

EntryTimes FatVolumeParser::times(EntryRef entry) {
    EntryTimes t;
    const FatDirRecord* r = record(entry);
    if (r == nullptr) return t;
    t.created = dosTime(r->createDate, r->createTime);
    t.accessed = dosTime(r->accessDate, 0);
    t.modified = dosTime(r->writeDate, r->writeTime);
    return t;
}

}  // namespace quenlow::fs
