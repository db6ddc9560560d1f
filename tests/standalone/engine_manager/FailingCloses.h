// Makes the last steps of one file's close fail with ENOSPC, as a disk
// that fills up may make them fail where a write in place or the close
// itself needs room: the header rewritten over a file that holds data, or
// the close. Interposed in the test executable; inert until asked.
#pragma once

#include <string>

namespace failingcloses {

enum class Step { None, HeaderRewrite, Close };

// The file path names now; Step::None ends it.
void failFor(const std::string& path, Step step);

} // namespace failingcloses
