// Whether assertion checks stop the process: compiled once per flavour of
// the common library, VELKOR_STANDALONE set for the standalone's.
#include "Assert.h"

namespace velkor {
#if defined(VELKOR_STANDALONE)
const bool kAssertionsStop = true;
#else
const bool kAssertionsStop = false;
#endif
} // namespace velkor
