#include "LinkTarget.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace velkor {

bool linkTarget(const std::string& path, std::string& target) {
    namespace fs = std::filesystem;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
        target = path;
        return true;
    }
    const auto resolved = [&target](const char* name) {
        char* real = ::realpath(name, nullptr);
        if (!real) return false;
        target = real;
        std::free(real);
        return true;
    };
    if (resolved(path.c_str())) return true;
    if (errno != ENOENT) return false;
    fs::path current(path);
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code error;
        const fs::path next = current.parent_path() / fs::read_symlink(current, error);
        if (error) return false;
        if (::lstat(next.c_str(), &st) == 0) {
            // Made since the link was found dangling.
            if (!S_ISLNK(st.st_mode)) return resolved(next.c_str());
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

} // namespace velkor
