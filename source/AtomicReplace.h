// Replacing a file's whole content so that readers see the old or the new
// content, never a part of one.
#pragma once

#include <string>

namespace velkor {

// The error of a replace refused for what is at the path.
inline constexpr int kNotARegularFile = -1;

// Writes text to a temporary file beside path (path + ".tmp.<pid>.<n>"),
// with the permissions of the file it replaces, syncs it and renames it over
// path. Only a regular file, or nothing, at path is replaced, even when it
// takes path's place meanwhile. False with error set (an errno value, or
// kNotARegularFile) when any step fails; the temporary file is then removed
// and path left as it was.
bool replaceFileAtomically(const std::string& path, const std::string& text, int& error);

// Removes the temporary files beside path that processes now gone left
// (killed between the write and the rename). Only for a caller that holds
// path's lock: no change of path is under way then.
void removeAbandonedTemporaryFiles(const std::string& path);

} // namespace velkor
