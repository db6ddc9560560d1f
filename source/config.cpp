#include "config.h"

#include "Assert.h"
#include "LinuxPaths.h"
#include "Log.h"
#include "PlatformTools.h"
#include "VKRSConv.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

namespace velkor {

namespace {

using json = nlohmann::json;

std::string g_systemRoot = "/opt/";

std::string utf8(const std::string& text) { return VKRSConvToUTF8(text, UTF8); }

// A store holds a handful of flat members: anything much larger or deeper
// is damage, refused before it costs memory or stack.
constexpr uint64_t kMaxStoreBytes = uint64_t{1} << 20;
constexpr int kMaxStoreDepth = 32;

// Thrown for a file that is there but holds no readable store: not valid
// JSON, nested too deep, too large, or not a regular file. The public
// functions catch it; setters first put the file aside.
struct DamagedStore {};

// Thrown when the store cannot be opened for a reason other than its
// absence (no permission, a loop of links, an I/O error): what it holds is
// unknown, so nothing may replace it.
struct UnreadableStore {
    int error;
};

// The parsed store when the file holds a non-empty object; null otherwise
// (missing or empty file, any other JSON value). Never blocks on a special
// file.
json readConfigFile(const std::string& name, CONFIG_LEVEL level) {
    const std::string path = getJSONPath(name, level);
    if (path.empty()) return nullptr;
    std::vector<uint8_t> bytes;
    errno = 0;
    const RegularFileRead read = readRegularFile(path, kMaxStoreBytes, bytes);
    const int openError = errno;
    switch (read) {
    case RegularFileRead::Read:
        break;
    case RegularFileRead::CannotOpen:
        if (openError == ENOENT) return nullptr;
        throw UnreadableStore{openError};
    case RegularFileRead::NotRegular:
    case RegularFileRead::TooLarge:
    case RegularFileRead::NoMemory:
        throw DamagedStore{};
    }
    if (bytes.empty()) return nullptr;
    bool tooDeep = false;
    const json::parser_callback_t depthCheck = [&tooDeep](int depth, json::parse_event_t event, json&) {
        if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
            depth >= kMaxStoreDepth)
            tooDeep = true;
        return !tooDeep;
    };
    json value = json::parse(bytes.begin(), bytes.end(), depthCheck, false);
    if (tooDeep || value.is_discarded()) throw DamagedStore{};
    if (value.is_object() && !value.empty()) return value;
    return nullptr;
}

// Copies of damaged stores kept beside a store: the newest ones.
constexpr size_t kKeptDamagedStores = 3;

// A copy beside the store named store + "_" + dateText(true) [+ "_<n>"], and
// where its name puts it in time (then n).
struct DamagedCopy {
    std::string name;
    std::array<int, 7> order{};
    dev_t device = 0;
    ino_t inode = 0;
};

// True when copyName is exactly a name keepDamagedStore gives a copy of the
// file named storeName; order receives year, month, day, hours, minutes,
// seconds and n.
bool parseDamagedCopyName(const std::string& copyName, const std::string& storeName, std::array<int, 7>& order) {
    if (copyName.size() <= storeName.size() + 1 || copyName.compare(0, storeName.size(), storeName) != 0 ||
        copyName[storeName.size()] != '_')
        return false;
    const std::string rest = copyName.substr(storeName.size() + 1);
    static constexpr const char* kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
    char weekday[4] = {}, month[4] = {};
    int day = 0, hours = 0, minutes = 0, seconds = 0, year = 0, n = 0, used = 0;
    if (std::sscanf(rest.c_str(), "%3s %3s %d %d_%d_%d %d%n", weekday, month, &day, &hours, &minutes, &seconds,
                    &year, &used) != 7)
        return false;
    const char* found = std::strstr(kMonths, month);
    if (std::strlen(month) != 3 || !found || (found - kMonths) % 3 != 0) return false;
    if (static_cast<size_t>(used) < rest.size() &&
        std::sscanf(rest.c_str() + used, "_%d", &n) != 1)
        return false;
    // Only the exact spelling this code writes.
    char date[96];
    std::snprintf(date, sizeof date, "%.3s %.3s%3d %.2d_%.2d_%.2d %d", weekday, month, day, hours, minutes, seconds,
                  year);
    std::string expected(date);
    if (n != 0) expected += "_" + std::to_string(n);
    if (n < 0 || expected != rest) return false;
    order = {year, static_cast<int>((found - kMonths) / 3), day, hours, minutes, seconds, n};
    return true;
}

// The copies of damaged stores beside path, newest first.
std::vector<DamagedCopy> damagedCopies(const std::string& path) {
    std::vector<DamagedCopy> copies;
    const std::filesystem::path store(path);
    const std::string storeName = store.filename().string();
    DIR* dir = ::opendir(store.has_parent_path() ? store.parent_path().c_str() : ".");
    if (!dir) return copies;
    while (const dirent* entry = ::readdir(dir)) {
        DamagedCopy copy;
        copy.name = entry->d_name;
        if (!parseDamagedCopyName(copy.name, storeName, copy.order)) continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) continue;
        copy.device = st.st_dev;
        copy.inode = st.st_ino;
        copies.push_back(std::move(copy));
    }
    ::closedir(dir);
    std::sort(copies.begin(), copies.end(),
              [](const DamagedCopy& a, const DamagedCopy& b) { return a.order > b.order; });
    return copies;
}

// Removes the copies beyond the newest kept ones; the copy just made
// (keep) stays whatever its date says.
void pruneDamagedCopies(const std::string& path, const std::string& keep) {
    const std::filesystem::path store(path);
    const std::string keepName = std::filesystem::path(keep).filename().string();
    size_t kept = 1;
    for (const DamagedCopy& copy : damagedCopies(path)) {
        if (copy.name == keepName) continue;
        if (kept < kKeptDamagedStores) {
            ++kept;
            continue;
        }
        const std::string old = (store.parent_path() / copy.name).string();
        if (::unlink(old.c_str()) == 0) logWarning("older copy of a settings store removed: ", utf8(old));
    }
}

// Keeps a damaged store beside it under a dated name, as the log keeps a
// log that was not closed, and only the newest few such copies; false
// (nothing changed) when it cannot or when the path is a folder. A store
// already kept (a change that could not be saved) is not kept again.
bool keepDamagedStore(const std::string& path) {
    // A folder in the store's place is no store to replace.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return false;
    for (const DamagedCopy& copy : damagedCopies(path))
        if (copy.device == st.st_dev && copy.inode == st.st_ino) return true;
    const std::string dated = path + "_" + dateText(true);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string copy = attempt == 0 ? dated : dated + "_" + std::to_string(attempt);
        // A second name first, so the store is never missing; moved where
        // the file system has no links.
        int result = ::link(path.c_str(), copy.c_str());
        if (result != 0 && errno != EEXIST)
            result = ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, copy.c_str(), RENAME_NOREPLACE);
        if (result == 0) {
            logWarning("unreadable settings store ", utf8(path), " kept as ", utf8(copy));
            pruneDamagedCopies(path, copy);
            return true;
        }
        if (errno != EEXIST) break;
    }
    logError("unreadable settings store ", utf8(path), " could not be kept: ", std::strerror(errno));
    return false;
}

// The file a store's path stands for: the path itself, or the file its
// symbolic link leads to (a store kept in a dotfiles folder), so a save
// replaces that file and keeps the link. A dangling link leads to the file
// it names, created by the save; its folder must exist. False when the link
// leads nowhere usable.
bool storeTarget(const std::string& path, std::string& target) {
    namespace fs = std::filesystem;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
        target = path;
        return true;
    }
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        target = real;
        std::free(real);
        return true;
    }
    if (errno != ENOENT) return false;
    fs::path current(path);
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code error;
        const fs::path next = current.parent_path() / fs::read_symlink(current, error);
        if (error) return false;
        if (::lstat(next.c_str(), &st) == 0) {
            if (!S_ISLNK(st.st_mode)) return false;
            current = next;
            continue;
        }
        if (errno != ENOENT) return false;
        const fs::path file = next.filename();
        if (file.empty() || file == "." || file == "..") return false;
        char* folder = ::realpath(next.parent_path().c_str(), nullptr);
        if (!folder) return false;
        target = (fs::path(folder) / file).string();
        std::free(folder);
        return true;
    }
    return false;
}

// The store a setter changes, empty when missing or damaged; damaged tells
// which, so the write keeps the old file first.
json storeToChange(const std::string& name, CONFIG_LEVEL level, bool& damaged) {
    json store;
    damaged = false;
    try {
        store = readConfigFile(name, level);
    } catch (const DamagedStore&) {
        damaged = true;
        store = nullptr;
    } catch (const UnreadableStore& unreadable) {
        logError("settings store ", utf8(getJSONPath(name, level)), " cannot be read (",
                 std::strerror(unreadable.error), "): left as it is, nothing saved");
        throw;
    }
    if (store.is_null()) store = json::object();
    return store;
}

// Replaces the file through a temporary file in the same folder and a rename,
// so the store is either the old or the new content, never a part of one.
bool replaceFile(const std::string& path, const std::string& text) {
    static std::atomic<unsigned> counter{0};
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = path + ".tmp." + std::to_string(getpid()) + "." + std::to_string(counter++);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;

    // Keep the permissions of the store being replaced.
    struct stat old {};
    if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::fchmod(fd, old.st_mode & 07777);

    bool ok = true;
    size_t done = 0;
    while (ok && done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n > 0) done += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR) continue;
        else ok = false;
    }
    if (ok && ::fsync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

// Writes the value compactly, replacing the whole file. At user level the
// store's folder is created when missing; at system level never. A damaged
// file being replaced is kept first.
bool writeConfigFile(const json& value, const std::string& name, CONFIG_LEVEL level, bool keepDamaged = false) {
    const std::string path = getJSONPath(name, level);
    if (path.empty()) return false;
    // Refused values (text that is not UTF-8) throw here, before any file is touched.
    const std::string text = value.dump();
    if (level == CONFIG_USER) {
        const std::string folder = getParentFolder(path);
        if (!folderExists(folder) && createDirectories(folder) != 0) return false;
    }
    std::string target;
    if (!storeTarget(path, target)) {
        logError("settings store ", utf8(path), " is a link that leads nowhere usable: nothing saved");
        return false;
    }
    if (keepDamaged && !keepDamagedStore(target)) return false;
    return replaceFile(target, text);
}

// The key's value in the store; false for an empty key or a missing store
// or key. Errors throw, as readConfigFile's do.
bool readMember(const std::string& name, const std::string& key, CONFIG_LEVEL level, json& member) {
    if (key.empty()) return false;
    const json store = readConfigFile(name, level);
    if (store.is_null()) return false;
    auto it = store.find(utf8(key));
    if (it == store.end()) return false;
    member = *it;
    return true;
}

// Sets the key's value, starting a new store when there is none.
template <typename Value>
bool setMember(const std::string& name, const std::string& key, const Value& value, CONFIG_LEVEL level) {
    try {
        if (key.empty()) return false;
        bool damaged = false;
        json store = storeToChange(name, level, damaged);
        store[utf8(key)] = value;
        return writeConfigFile(store, name, level, damaged);
    } catch (...) {
        return false;
    }
}

bool stringValue(const json& member, std::string& out) {
    if (member.is_string()) {
        out = utf8(member.get<std::string>());
        return true;
    }
    if (member.is_null()) {
        out.clear();
        return true;
    }
    return false;
}

bool listMember(const json& store, const std::string& key, std::vector<std::string>& keys) {
    auto it = store.find(utf8(key));
    if (it == store.end() || it->is_null()) return true;
    if (it->is_object()) {
        for (auto member = it->begin(); member != it->end(); ++member) keys.push_back(utf8(member.key()));
    } else if (it->is_array()) {
        for (size_t i = 0; i < it->size(); ++i) keys.push_back(std::to_string(i));
    } else {
        keys.emplace_back();
    }
    return true;
}

} // namespace

void setSystemConfigRootForTests(const std::string& root) { g_systemRoot = root; }

std::string getJSONPath(const std::string& name, CONFIG_LEVEL level) {
    try {
        switch (level) {
        case CONFIG_USER: {
            const std::string home = getHomeDir();
            if (home.empty()) return {};
            return home + "/.config/" + name + "/.config";
        }
        case CONFIG_SYSTEM:
            return g_systemRoot + name + "/.config";
        }
        VKR_ASSERT(level == CONFIG_USER || level == CONFIG_SYSTEM);
        return name + "/.config";
    } catch (...) {
        return {};
    }
}

bool getConfigInt(const std::string& name, const std::string& key, int& out, CONFIG_LEVEL level) {
    try {
        json member;
        if (!readMember(name, key, level, member)) return false;
        switch (member.type()) {
        case json::value_t::boolean:
            out = member.get<bool>() ? 1 : 0;
            return true;
        case json::value_t::number_integer: {
            // A value no int holds is of the wrong type: the caller's default applies.
            const int64_t v = member.get<int64_t>();
            if (v < INT_MIN || v > INT_MAX) return false;
            out = static_cast<int>(v);
            return true;
        }
        case json::value_t::number_unsigned: {
            const uint64_t v = member.get<uint64_t>();
            if (v > static_cast<uint64_t>(INT_MAX)) return false;
            out = static_cast<int>(v);
            return true;
        }
        case json::value_t::number_float: {
            // Truncated toward zero; a value no int holds is refused.
            const double d = std::trunc(member.get<double>());
            if (!std::isfinite(d) || d < INT_MIN || d > INT_MAX) return false;
            out = static_cast<int>(d);
            return true;
        }
        default:
            return false;
        }
    } catch (...) {
        return false;
    }
}

bool getConfigString(const std::string& name, const std::string& key, std::string& out, CONFIG_LEVEL level) {
    try {
        json member;
        return readMember(name, key, level, member) && stringValue(member, out);
    } catch (...) {
        return false;
    }
}

bool setConfigInt(const std::string& name, const std::string& key, int value, CONFIG_LEVEL level) {
    return setMember(name, key, value, level);
}

bool setConfigString(const std::string& name, const std::string& key, const std::string& value,
                     CONFIG_LEVEL level) {
    return setMember(name, key, value, level);
}

bool removeConfigKey(const std::string& name, const std::string& key, CONFIG_LEVEL level) {
    try {
        if (key.empty()) return false;
        json store = readConfigFile(name, level);
        if (store.is_null()) return false;
        if (store.erase(utf8(key)) == 0) return false;
        return writeConfigFile(store, name, level);
    } catch (...) {
        return false;
    }
}

bool listConfigKeys(const std::string& name, const std::string& key, std::vector<std::string>& keys,
                    CONFIG_LEVEL level) {
    try {
        const json store = readConfigFile(name, level);
        if (store.is_null()) return false;
        return listMember(store, key, keys);
    } catch (...) {
        return false;
    }
}

bool listConfigKeys(const std::string& name, const std::string& key, std::vector<std::string>& keys) {
    try {
        if (!listConfigKeys(name, key, keys, CONFIG_SYSTEM)) return listConfigKeys(name, key, keys, CONFIG_USER);
        std::vector<std::string> user;
        if (listConfigKeys(name, key, user, CONFIG_USER)) {
            for (const std::string& k : user)
                if (std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(k);
        }
        return true;
    } catch (...) {
        return false;
    }
}

bool listConfigKeys(const std::string& name, const std::vector<std::string>& keyNames,
                    std::vector<std::string>& keys, CONFIG_LEVEL level) {
    if (keyNames.size() == 1) return listConfigKeys(name, keyNames[0], keys, level);
    std::fprintf(stderr, "NOT IMPLEMENTED listConfigKeys(%s, keyNames, keys, level:%d\n", name.c_str(),
                 static_cast<int>(level));
    return false;
}

bool listConfigStringKeys(const std::string& name, const std::string& key, std::vector<std::string>& keys,
                          CONFIG_LEVEL level) {
    (void)keys;
    std::fprintf(stderr, "NOT IMPLEMENTED! listConfigStringKeys(%s, %s, level:%d\n", name.c_str(), key.c_str(),
                 static_cast<int>(level));
    return false;
}

bool getConfigString(const std::string& name, const std::vector<std::string>& keyPath, std::string& out,
                     CONFIG_LEVEL level) {
    try {
        if (keyPath.empty()) return false;
        const json store = readConfigFile(name, level);
        if (store.is_null()) return false;
        const json* member = &store;
        for (const std::string& key : keyPath) {
            if (!member->is_object()) return false;
            auto it = member->find(utf8(key));
            if (it == member->end()) return false;
            member = &*it;
        }
        return stringValue(*member, out);
    } catch (...) {
        return false;
    }
}

bool setConfigString(const std::string& name, const std::vector<std::string>& keyPath, const std::string& value,
                     CONFIG_LEVEL level) {
    try {
        // Deeper than a store may be read back: refused.
        if (keyPath.empty() || keyPath.size() >= static_cast<size_t>(kMaxStoreDepth)) return false;
        bool damaged = false;
        json store = storeToChange(name, level, damaged);
        json* member = &store;
        for (size_t i = 0; i + 1 < keyPath.size(); ++i) {
            json& next = (*member)[utf8(keyPath[i])];
            if (!next.is_object()) next = json::object();
            member = &next;
        }
        (*member)[utf8(keyPath.back())] = value;
        return writeConfigFile(store, name, level, damaged);
    } catch (...) {
        return false;
    }
}

} // namespace velkor
