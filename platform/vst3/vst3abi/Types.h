// Basic types and result codes of the VST3 binary interface (Linux, x86-64).
#pragma once

#include <cstdint>

// Interface methods use the platform's default calling convention on Linux.
#ifndef PLUGIN_API
#define PLUGIN_API
#endif

// Default visibility for the few symbols a module exports.
#ifndef SMTG_EXPORT_SYMBOL
#define SMTG_EXPORT_SYMBOL __attribute__((visibility("default")))
#endif

namespace Steinberg {

using int8 = char;
using uint8 = std::uint8_t;
using int16 = std::int16_t;
using uint16 = std::uint16_t;
using int32 = std::int32_t;
using uint32 = std::uint32_t;
using int64 = std::int64_t;
using uint64 = std::uint64_t;
using TSize = int64;

using char8 = char;
using char16 = char16_t;
using TChar = char16;
using TBool = uint8;

using CStringA = const char8*;
using CString = const char8*;
using FIDString = const char8*;

using tresult = int32;

// Result codes (the non-COM numbering used on Linux).
enum : tresult {
    kNoInterface = -1,
    kResultOk = 0,
    kResultTrue = kResultOk,
    kResultFalse = 1,
    kInvalidArgument = 2,
    kNotImplemented = 3,
    kInternalError = 4,
    kNotInitialized = 5,
    kOutOfMemory = 6,
};

// An interface or class id: 16 bytes, each 32-bit word most significant byte first.
using TUID = int8[16];

using UCoord = int32;

namespace Vst {

using String128 = TChar[128];
using TChar = Steinberg::TChar;
using CString = const char8*;

using MediaType = int32;
using BusDirection = int32;
using BusType = int32;
using IoMode = int32;
using UnitID = int32;
using ProgramListID = int32;
using CtrlNumber = int16;
using ParamID = uint32;
using ParamValue = double;
using TQuarterNotes = double;
using TSamples = int64;
using SampleRate = double;
using Sample32 = float;
using Sample64 = double;
using SpeakerArrangement = uint64;
using Speaker = uint64;
using NoteExpressionTypeID = uint32;
using NoteExpressionValue = double;
using KnobMode = int32;
using PhysicalUITypeID = uint32;

static_assert(sizeof(String128) == 256);

} // namespace Vst

namespace Linux {
using FileDescriptor = int;
using TimerInterval = uint64;
} // namespace Linux

static_assert(sizeof(TUID) == 16);
static_assert(sizeof(TBool) == 1 && sizeof(TChar) == 2);

} // namespace Steinberg
