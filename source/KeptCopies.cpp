/*
 * Finds, names and prunes dated copies beside a file. datedCopies lists the folder, keeps the
 * regular files whose names parseDatedCopyName accepts (which also needs isClockDate), and sorts
 * them newest first. pruneDatedCopies removes all but the newest from that list. keepDamagedStore
 * gives a store a dated second name, or moves it there, and then prunes.
 */
#include "KeptCopies.h"

#include "FileIdentity.h"
#include "Log.h"
#include "PlatformTools.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

namespace velkor {

namespace {

struct DatedCopy {
    std::string name;
    // The array is compared as a whole, so a later copy compares greater, and n breaks ties within
    // one second.
    std::array<int, 7> order{}; // year, month, day, hours, minutes, seconds, n
    FileIdentity file;
};

// True when the fields are a date a clock shows: a day of its month, with
// its own weekday, at a time of day.
bool isClockDate(const char* weekday, int year, int month, int day, int hours, int minutes, int seconds) {
    if (year < 1900 || year > 9999 || hours < 0 || hours > 23 || minutes < 0 || minutes > 59 || seconds < 0 ||
        seconds > 60 || day < 1 || day > 31)
        return false;
    struct tm date {};
    date.tm_year = year - 1900;
    date.tm_mon = month;
    date.tm_mday = day;
    date.tm_hour = 12;
    // timegm normalises an impossible day: day 31 of a 30-day month comes back in the next month,
    // so the month and day check rejects it. timegm also fills tm_wday for the weekday check.
    if (::timegm(&date) == static_cast<time_t>(-1) || date.tm_mon != month || date.tm_mday != day) return false;
    static constexpr const char* kWeekdays = "SunMonTueWedThuFriSat";
    // Each weekday is the three letters at offset 3 * tm_wday, so tm_wday 2 is compared with
    // offset 6.
    return std::strncmp(weekday, kWeekdays + 3 * date.tm_wday, 3) == 0 && std::strlen(weekday) == 3;
}

// True when copyName is exactly a dated copy's name of the file named
// fileName with suffix; order receives where it stands in time.
bool parseDatedCopyName(const std::string& copyName, const std::string& fileName, const std::string& suffix,
                        std::array<int, 7>& order) {
    // rest must not be empty: the name is fileName, then '_', then at least one character, then
    // suffix.
    if (copyName.size() <= fileName.size() + 1 + suffix.size() || copyName.compare(0, fileName.size(), fileName) != 0 ||
        copyName[fileName.size()] != '_' ||
        copyName.compare(copyName.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    const std::string rest = copyName.substr(fileName.size() + 1, copyName.size() - fileName.size() - 1 - suffix.size());
    static constexpr const char* kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
    char weekday[4] = {}, month[4] = {};
    int day = 0, hours = 0, minutes = 0, seconds = 0, year = 0, n = 0, used = 0;
    // %n records how many characters the seven fields used, so any text left after the year can be
    // checked as an attempt number.
    if (std::sscanf(rest.c_str(), "%3s %3s %d %d_%d_%d %d%n", weekday, month, &day, &hours, &minutes, &seconds,
                    &year, &used) != 7)
        return false;
    const char* found = std::strstr(kMonths, month);
    // strstr can match across two months, as "anF" does at offset 1; only a match at a multiple of
    // 3 is a whole month.
    if (std::strlen(month) != 3 || !found || (found - kMonths) % 3 != 0) return false;
    if (static_cast<size_t>(used) < rest.size() && std::sscanf(rest.c_str() + used, "_%d", &n) != 1) return false;
    // Only the exact spelling this code writes.
    char date[96];
    // Printing the fields again and comparing rejects every other spelling. %3d writes day 5 as
    // two spaces and 5, the times take two digits each, and try 0 has no "_0".
    std::snprintf(date, sizeof date, "%.3s %.3s%3d %.2d_%.2d_%.2d %d", weekday, month, day, hours, minutes, seconds,
                  year);
    std::string expected(date);
    if (n != 0) expected.append(1, '_').append(std::to_string(n));
    if (n < 0 || expected != rest) return false;
    const int monthIndex = static_cast<int>((found - kMonths) / 3);
    if (!isClockDate(weekday, year, monthIndex, day, hours, minutes, seconds)) return false;
    order = {year, monthIndex, day, hours, minutes, seconds, n};
    return true;
}

// The dated copies of path with suffix (regular files only), newest first.
std::vector<DatedCopy> datedCopies(const std::string& path, const std::string& suffix) {
    std::vector<DatedCopy> copies;
    const std::filesystem::path file(path);
    const std::string fileName = file.filename().string();
    DIR* dir = ::opendir(file.has_parent_path() ? file.parent_path().c_str() : ".");
    if (!dir) return copies;
    while (const dirent* entry = ::readdir(dir)) {
        DatedCopy copy;
        copy.name = entry->d_name;
        if (!parseDatedCopyName(copy.name, fileName, suffix, copy.order)) continue;
        struct stat st {};
        // AT_SYMLINK_NOFOLLOW means a link with a copy's name is skipped rather than followed, and
        // each identity is the entry's own.
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        copy.file = fileIdentity(st);
        copies.push_back(std::move(copy));
    }
    ::closedir(dir);
    // The descending array comparison puts a later year first, and within one second it puts
    // attempt 2 before attempt 1.
    std::sort(copies.begin(), copies.end(), [](const DatedCopy& a, const DatedCopy& b) { return a.order > b.order; });
    return copies;
}

} // namespace

std::string datedCopyName(const std::string& path, const std::string& date, int attempt, const std::string& suffix) {
    std::string name = path + '_' + date;
    if (attempt != 0) name.append(1, '_').append(std::to_string(attempt));
    return name + suffix;
}

std::vector<std::string> pruneDatedCopies(const std::string& path, const std::string& suffix,
                                          const std::string& keep) {
    std::vector<std::string> removed;
    const std::filesystem::path file(path);
    const std::string keepName = std::filesystem::path(keep).filename().string();
    // kept starts at 1 because keep counts as the newest whatever its date. With kKeptCopies 3,
    // keep and the next two newest stay.
    size_t kept = 1;
    for (const DatedCopy& copy : datedCopies(path, suffix)) {
        if (copy.name == keepName) continue;
        if (kept < kKeptCopies) {
            ++kept;
            continue;
        }
        const std::string old = (file.parent_path() / copy.name).string();
        if (::unlink(old.c_str()) == 0) removed.push_back(old);
    }
    return removed;
}

bool keepDamagedStore(const std::string& path) {
    const FileIdentity store = entryIdentityOf(path);
    if (!store.known) return false;
    // A store that already has a dated hard link shares its identity with that copy, so it is not
    // kept again.
    for (const DatedCopy& copy : datedCopies(path, ""))
        if (copy.file.sameFileAs(store)) return true;
    const std::string date = dateText(true);
    for (int attempt = 0; attempt < kDatedCopyNames; ++attempt) {
        const std::string copy = datedCopyName(path, date, attempt, "");
        // A second name first, so the store is never missing; moved where
        // the file system has no links.
        int result = ::link(path.c_str(), copy.c_str());
        // On EEXIST the rename is skipped, so result stays non-zero and the loop moves on to the
        // next attempt's name.
        if (result != 0 && errno != EEXIST)
            result = ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, copy.c_str(), RENAME_NOREPLACE);
        if (result == 0) {
            logWarning("unreadable settings store ", path, " kept as ", copy);
            for (const std::string& old : pruneDatedCopies(path, "", copy))
                logWarning("older copy of a settings store removed: ", old);
            return true;
        }
        // Any failure other than a taken name ends the attempts; errno still holds the reason
        // logged below.
        if (errno != EEXIST) break;
    }
    logError("unreadable settings store ", path, " could not be kept: ", std::strerror(errno));
    return false;
}

} // namespace velkor
