// Dated copies kept beside a file (a damaged settings store, a log that was
// not closed): named file + "_" + dateText(true) [+ "_<n>"] + suffix, of which
// only the newest few are kept.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace velkor {

// How many dated copies of one file are kept.
inline constexpr size_t kKeptCopies = 3;
// How many names a copy made within one second tries.
inline constexpr int kDatedCopyNames = 100;

// The name of a dated copy of path made at date: the second one of that
// second (try 1) and later ones get "_<try>".
std::string datedCopyName(const std::string& path, const std::string& date, int attempt, const std::string& suffix);

// The dated copies of path ending in suffix beyond the newest kKeptCopies
// are removed; keep (the copy just made) counts as the newest whatever its
// date says. Files whose names are not exactly such copies (a date a clock
// shows), and anything other than a regular file, are never touched.
// The paths removed.
std::vector<std::string> pruneDatedCopies(const std::string& path, const std::string& suffix,
                                          const std::string& keep);

// Keeps a damaged store beside it under a dated name (suffix ""), and only
// the newest few such copies; false (nothing changed) when it cannot. A
// store already kept (a change that could not be saved) is not kept again.
bool keepDamagedStore(const std::string& path);

} // namespace velkor
