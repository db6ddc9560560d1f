// The text type used throughout: a UTF-8 byte string.
#pragma once

#include <string>

namespace velkor {
using vkrstring = std::string;
}
