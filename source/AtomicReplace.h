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

} // namespace velkor
