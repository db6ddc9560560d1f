// Replacing a file's whole content so that readers see the old or the new
// content, never a part of one.
#pragma once

#include <string>

namespace velkor {

// Writes text to a temporary file beside path (path + ".tmp.<pid>.<n>"),
// with the permissions of the file it replaces, syncs it and renames it over
// path. False with error set (an errno value) when any step fails; the
// temporary file is then removed and path left as it was.
bool replaceFileAtomically(const std::string& path, const std::string& text, int& error);

} // namespace velkor
