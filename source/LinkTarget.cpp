/*
 * Resolves where a path that may be a symbolic link leads. linkTarget tries realpath first. Only
 * when the chain ends at a missing file does it walk the links one nextLinkHop at a time, up to
 * kMaxLinkHops.
 */
#include "LinkTarget.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace velkor {

bool nextLinkHop(const std::string& path, std::string& next) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path named = fs::read_symlink(path, error);
    if (error) return false;
    // operator/ with an absolute target replaces the parent, so only a relative target is taken
    // from the link's folder.
    next = (fs::path(path).parent_path() / named).string();
    return true;
}

bool linkTarget(const std::string& path, std::string& target) {
    namespace fs = std::filesystem;
    struct stat st {};
    // A path that is not a link, including one where nothing exists, is returned unchanged.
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
    // Only a missing file goes on to the walk; any other realpath failure, such as a loop, ends
    // here.
    if (errno != ENOENT) return false;
    std::string current = path;
    for (int hops = 0; hops < kMaxLinkHops; ++hops) {
        std::string hop;
        if (!nextLinkHop(current, hop)) return false;
        if (::lstat(hop.c_str(), &st) == 0) {
            // Made since the link was found dangling.
            if (!S_ISLNK(st.st_mode)) return resolved(hop.c_str());
            current = hop;
            continue;
        }
        const fs::path next(hop);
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
