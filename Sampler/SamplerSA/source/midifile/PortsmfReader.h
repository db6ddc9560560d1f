// portsmf's Standard MIDI File parser. Its header has no guard, uses size_t
// before any include and defines global macros (NOTEON, PROGRAM, ...): include
// this wrapper only from the reader's source file.
#pragma once

#include <cstddef>
#include <cstdio>

#include <mfmidi.h>
