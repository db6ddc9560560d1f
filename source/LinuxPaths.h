// What the library knows of the Linux environment: temporary, home and
// desktop folders, the user name, the program's own path, and a few file
// helpers (write test, copy, folder creation, the per-product user folder).
#pragma once

#include <string>

namespace velkor {

// TMPDIR, or "/tmp" when unset.
std::string getTempDir();

// getTempDir() + "/vkr" + time-stamp counter + suffix.
std::string makeTempPath(const std::string& suffix);

// HOME; without HOME the password entry of the real user; "" when neither
// is known.
std::string getHomeDir();

// USER, or "NO_USER" when unset.
std::string getUserName();

// Home folder + "/Desktop"; "" when there is no home folder.
std::string getDesktopPath();

// True when a file can be created (and is then removed) in the folder.
bool canWriteToFolder(const std::string& folder);

// True when unlink succeeds.
bool deleteFile(const std::string& path);

// The program's own path from /proc/self/exe (at most 255 bytes; "" on failure).
std::string getExecutablePath();

// The fixed text "/NOCLUE".
std::string getUnknownPath();

// 0 when copied (or when the target exists and overwrite is false),
// 1 after a file-system error (reported on standard error with both paths
// and the reason).
int copyFile(const std::string& from, const std::string& to, bool overwrite);

// 0 when a folder (or a link to one) exists at the path or was created;
// non-zero otherwise (2 when creation reports nothing created, 1 when
// something else is in the way or the file system refuses).
int createDirectories(const std::string& path);

// Home folder + "/.config/" + company + "/" + sub, created; "Velkoria, Inc"
// is shortened to "Velkor". "" when there is no home folder or the folder
// cannot be created.
std::string getAppSupportPath(const std::string& company, const std::string& sub);

} // namespace velkor
