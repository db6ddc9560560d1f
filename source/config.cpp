// The store's rules, for every level and every caller:
// - Reading takes no lock: a store is only ever replaced whole, atomically.
//   Only a regular file holding a non-empty JSON object is a store with
//   members; a missing file, or other JSON, is an empty store.
// - A change is tried on an empty store first: a value no store can hold
//   (text that is not UTF-8) is refused before any file is touched.
// - At user level the store's folder is created when missing; at system
//   level never.
// - A store that is a link is changed in the file it leads to.
// - Anything other than a regular file at the store's place (or where its
//   link leads: a FIFO, a device, a folder) is never moved, replaced or
//   written: the change is refused.
// - Changes of one store take turns across processes: the read, the change
//   and the replace happen under an advisory lock (flock) on the file beside
//   the store named after it + ".lock", waited for at most kLockWaitSeconds.
//   The kernel drops the lock of a process that ends, so a lock file left
//   behind holds nothing. A lock file removed or replaced while held is
//   taken again before the save (another change may have run), a few times.
//   A change that cannot have the lock is refused. Under the lock, the
//   temporary files of changes killed before their replace are removed.
// - A store that is there but cannot be read is left as it is; a damaged
//   store (not JSON, too large or too deep) is kept aside as a dated copy
//   (KeptCopies.h) and replaced by the change.
// - A change refused for what is at the store's place, or its lock, and a
//   save that fails are E: lines in the log; the change answers false.
#include "config.h"

#include "Assert.h"
#include "AtomicReplace.h"
#include "FileIdentity.h"
#include "KeptCopies.h"
#include "LinkTarget.h"
#include "LinuxPaths.h"
#include "Log.h"
#include "PlatformTools.h"
#include "ProductInfo.h"
#include "StoreJson.h"
#include "VKRSConv.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>

namespace velkor {

namespace {

using json = nlohmann::json;

std::string g_systemRoot = "/opt/";

std::string utf8(const std::string& text) { return VKRSConvToUTF8(text, UTF8); }

constexpr double kLockWaitSeconds = 5.0;

// The exclusive lock of one store's changes, held while the object lives.
class StoreLock {
public:
    explicit StoreLock(const std::string& target) : m_path(target + ".lock") { m_held = take(); }
    ~StoreLock() {
        if (m_fd >= 0) ::close(m_fd);
    }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;
    bool held() const { return m_held; }
    const std::string& path() const { return m_path; }
    // Why the lock was not had.
    const std::string& why() const { return m_why; }

    // True when the open lock file is still the one at its name: a lock on
    // a file removed or replaced meanwhile keeps no one out.
    bool stillAtItsName() const {
        return openFileIdentity(m_fd).sameFileAs(fileIdentityOf(m_path));
    }

private:
    // Opens the lock file, made when missing. Never blocks on a FIFO; a lock
    // file made read-only still locks.
    bool openFile() {
        m_fd = ::open(m_path.c_str(), O_RDONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (m_fd < 0) {
            m_why = std::strerror(errno);
            return false;
        }
        struct stat st {};
        if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            m_why = "not a regular file";
            return false;
        }
        return true;
    }

    bool take() {
        const double deadline = steadyClockSeconds() + kLockWaitSeconds;
        // Woken by each close of the lock file (a holder's release), and
        // tried again at least every 100 ms.
        int events = -1;
        bool held = false;
        for (;;) {
            if (m_fd < 0 && !openFile()) break;
            if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
                if (stillAtItsName()) {
                    held = true;
                    break;
                }
                ::close(m_fd);
                m_fd = -1;
                if (events >= 0) ::close(events);
                events = -1; // the new file is watched
            } else if (errno != EWOULDBLOCK && errno != EINTR) {
                m_why = std::strerror(errno);
                break;
            }
            const double left = deadline - steadyClockSeconds();
            if (left <= 0) {
                m_why = "held by another process for over " + std::to_string(static_cast<int>(kLockWaitSeconds)) + " s";
                break;
            }
            if (m_fd < 0) continue;
            if (events == -1) {
                events = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
                if (events >= 0 && ::inotify_add_watch(events, m_path.c_str(), IN_CLOSE | IN_DONT_FOLLOW) < 0) {
                    ::close(events);
                    events = -2; // not tried again
                }
            }
            const int waitMs = std::min(100, static_cast<int>(left * 1000) + 1);
            if (events < 0) {
                sleepMs(std::min(waitMs, 5));
                continue;
            }
            pollfd ready{events, POLLIN, 0};
            if (::poll(&ready, 1, waitMs) > 0) {
                char drained[4096];
                while (::read(events, drained, sizeof drained) > 0) {
                }
            }
        }
        if (events >= 0) ::close(events);
        return held;
    }

    std::string m_path;
    int m_fd = -1;
    bool m_held = false;
    std::string m_why;
};

enum class StoreRead { Object, Empty, Damaged, NotRegular, Unreadable };

// The store at path: its object when it has members; error tells why an
// unreadable store could not be read. Never blocks on a special file.
StoreRead readStore(const std::string& path, json& value, int& error) {
    std::vector<uint8_t> bytes;
    errno = 0;
    switch (readRegularFile(path, kMaxStoreBytes, bytes)) {
    case RegularFileRead::Read:
        break;
    case RegularFileRead::CannotOpen:
        // Only a missing store is missing: what an unreadable one holds is unknown.
        if (errno == ENOENT) return StoreRead::Empty;
        error = errno;
        return StoreRead::Unreadable;
    case RegularFileRead::NotRegular:
        return StoreRead::NotRegular;
    case RegularFileRead::TooLarge:
    case RegularFileRead::NoMemory:
        return StoreRead::Damaged;
    }
    switch (parseStoreText(bytes, value)) {
    case StoreText::Object: return StoreRead::Object;
    case StoreText::Empty: return StoreRead::Empty;
    case StoreText::Damaged: break;
    }
    return StoreRead::Damaged;
}

// The store's object for a lookup; null when it has no members or cannot be read.
json readConfigFile(const std::string& name, CONFIG_LEVEL level) {
    const std::string path = getJSONPath(name, level);
    json value;
    int error = 0;
    if (path.empty() || readStore(path, value, error) != StoreRead::Object) return nullptr;
    return value;
}

bool refuse(const std::string& path, const std::string& why) {
    logError("settings store ", utf8(path), " ", why, ": left as it is, nothing saved");
    return false;
}

// Changes the store by the rules above. change returns false when there is
// nothing to change (nothing is written then).
bool changeStore(const std::string& name, CONFIG_LEVEL level, const std::function<bool(json&)>& change) {
    const std::string path = getJSONPath(name, level);
    if (path.empty()) return false;
    {
        json probe = json::object();
        if (change(probe)) (void)storeText(probe);
    }
    // What is at the store's place is looked at before anything is made
    // beside it, and again under the lock.
    json store;
    int error = 0;
    const auto refused = [&](const std::string& file, StoreRead read) {
        if (read == StoreRead::NotRegular) refuse(file, "is not a regular file");
        else if (read == StoreRead::Unreadable) refuse(file, std::string("cannot be read (") + std::strerror(error) + ")");
        else return false;
        return true;
    };
    if (refused(path, readStore(path, store, error))) return false;
    if (level == CONFIG_USER) {
        const std::string folder = getParentFolder(path);
        if (!folderExists(folder) && createDirectories(folder) != 0) return refuse(path, "has no folder");
    }
    std::string target;
    if (!linkTarget(path, target)) return refuse(path, "is a link that leads nowhere usable");

    // A lock file removed or replaced while held let another change run:
    // the lock is taken again and the store read again, a few times.
    constexpr int kLockTurns = 3;
    for (int turn = 1;; ++turn) {
        const StoreLock lock(target);
        if (!lock.held()) return refuse(target, "cannot be locked (" + lock.path() + ": " + lock.why() + ")");
        store = nullptr;
        const StoreRead read = readStore(target, store, error);
        if (refused(target, read)) return false;
        if (read != StoreRead::Object) store = json::object();
        if (!change(store)) return false;
        removeAbandonedTemporaryFiles(target);
        const std::string text = storeText(store);
        if (read == StoreRead::Damaged && !keepDamagedStore(target)) return false;
        if (!lock.stillAtItsName()) {
            if (turn < kLockTurns) continue;
            return refuse(target, "cannot be locked (" + lock.path() + ": removed while held)");
        }
        if (!replaceFileAtomically(target, text, error)) {
            if (error == kNotARegularFile) return refuse(target, "is not a regular file");
            logError("settings store ", utf8(target), " could not be saved: ", std::strerror(error));
            return false;
        }
        return true;
    }
}

// The key's value in the store; false for an empty key or a missing store
// or key.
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
        return changeStore(name, level, [&](json& store) {
            store[utf8(key)] = value;
            return true;
        });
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

std::string productStoreName(const std::string& vendor, const std::string& product) {
    return vendorFolderName(vendor) + "/" + product;
}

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
        return changeStore(name, level, [&](json& store) { return store.erase(utf8(key)) != 0; });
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
        return changeStore(name, level, [&](json& store) {
            json* member = &store;
            for (size_t i = 0; i + 1 < keyPath.size(); ++i) {
                json& next = (*member)[utf8(keyPath[i])];
                if (!next.is_object()) next = json::object();
                member = &next;
            }
            (*member)[utf8(keyPath.back())] = value;
            return true;
        });
    } catch (...) {
        return false;
    }
}

} // namespace velkor
