/*
 * Answers questions about the Linux environment. Folders come from environment variables with
 * fallbacks, names that are hard to repeat come from a time-stamp counter, and the rest are thin
 * wrappers over unlink, std::filesystem and the password database. getDesktopPath and
 * getAppSupportPath build on getHomeDir, and getAppSupportPath also on createDirectories.
 */
#include "LinuxPaths.h"
#include "ProductInfo.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <system_error>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#else
#include <ctime>
#endif

namespace velkor {

namespace {

unsigned long long timeStampCounter() {
#if defined(__x86_64__) || defined(__i386__)
    // On x86 this is the processor's time-stamp counter, elsewhere monotonic nanoseconds. Either
    // one only makes two generated names unlikely to collide.
    return __rdtsc();
#else
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<unsigned long long>(ts.tv_sec) * 1000000000ull + ts.tv_nsec;
#endif
}

// Home folder of the real user from the password database; "" when unknown.
std::string homeFromPasswordDatabase() {
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    // The buffer starts at the system's hint or at 16384 bytes, and each ERANGE doubles it. From
    // 16384 the sixth doubling reaches 1 MiB, and an ERANGE at that size gives up with an empty
    // result.
    std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 16384);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        // getuid is the real user, so a set-user-ID program still finds its caller's home.
        int err = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
        if (err == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (err != 0 || !found || !found->pw_dir) return {};
        return found->pw_dir;
    }
}

} // namespace

std::string getTempDir() {
    const char* dir = std::getenv("TMPDIR");
    return dir ? dir : "/tmp";
}

std::string makeTempPath(const std::string& suffix) {
    return getTempDir() + "/" + "vkr" + std::to_string(timeStampCounter()) + suffix;
}

std::string getHomeDir() {
    // An empty HOME is treated as unset: it would put every user folder at the root.
    const char* home = std::getenv("HOME");
    if (home && *home) return home;
    return homeFromPasswordDatabase();
}

std::string getUserName() {
    const char* user = std::getenv("USER");
    return user ? user : "NO_USER";
}

std::string getDesktopPath() {
    std::string home = getHomeDir();
    if (home.empty()) return {};
    return home + "/Desktop";
}

bool canWriteToFolder(const std::string& folder) {
    if (folder.empty()) return false;
    std::string probe = folder + "/" + " " + "vkr" + std::to_string(timeStampCounter()) + ".tmp";
    FILE* f = std::fopen(probe.c_str(), "wb");
    if (!f) return false;
    std::fclose(f);
    unlink(probe.c_str());
    return true;
}

bool deleteFile(const std::string& path) {
    return unlink(path.c_str()) == 0;
}

std::string getExecutablePath() {
    char buffer[256] = {};
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    (void)n;
    return buffer;
}

std::string getUnknownPath() {
    return "/NOCLUE";
}

int copyFile(const std::string& from, const std::string& to, bool overwrite) {
    namespace fs = std::filesystem;
    std::string why;
    try {
        std::error_code error;
        fs::copy_file(from, to, overwrite ? fs::copy_options::overwrite_existing : fs::copy_options::skip_existing,
                      error);
        // With skip_existing, an existing target is left as it is and no error is reported, so
        // this also returns 0.
        if (!error) return 0;
        why = error.message();
    } catch (const std::exception& e) {
        why = e.what();
    }
    std::cerr << "Error copying file " << from << " to " << to << ": " << why << "\n";
    return 1;
}

int createDirectories(const std::string& path) {
    namespace fs = std::filesystem;
    try {
        std::error_code ec;
        fs::file_status st = fs::status(path, ec);
        // fs::status follows links, so a link to a folder counts as a folder; anything else at the
        // path returns 1.
        if (fs::exists(st)) return fs::is_directory(st) ? 0 : 1;
        // A missing path is the only error that goes on to creation.
        if (ec && ec != std::errc::no_such_file_or_directory) return 1;
        bool created = fs::create_directories(path, ec);
        if (ec) return 1;
        if (created) return 0;
        // Nothing reported as created: only a folder that is there now counts.
        return fs::is_directory(path, ec) ? 0 : 2;
    } catch (const std::exception&) {
        return 1;
    }
}

std::string getAppSupportPath(const std::string& company, const std::string& sub) {
    std::string home = getHomeDir();
    if (home.empty()) return {};
    const std::string name = vendorFolderName(company);
    std::string path = home + "/.config/" + name + "/" + sub;
    // A folder that cannot be created gives the empty path, the same answer as having no home
    // folder.
    if (createDirectories(path) != 0) return {};
    return path;
}

} // namespace velkor
