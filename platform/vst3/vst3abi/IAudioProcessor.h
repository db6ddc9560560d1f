// Audio processing interface, its set-up and per-call records.
#pragma once

#include "vst3abi/Events.h"
#include "vst3abi/IComponent.h"
#include "vst3abi/ParameterChanges.h"
#include "vst3abi/ProcessContext.h"

#include <cstddef>

namespace Steinberg::Vst {

// Category of the processor class in the factory's class records.
inline constexpr const char8* kVstAudioEffectClass = "Audio Module Class";

namespace SpeakerArr {
// Each set bit of a SpeakerArrangement is one speaker. So kEmpty has no channels, kStereo (bits 0
// and 1) has two, and kMono (bit 19 only) has one.
inline constexpr SpeakerArrangement kEmpty = 0;
inline constexpr SpeakerArrangement kStereo = 0x3;       // left | right
inline constexpr SpeakerArrangement kMono = 1ull << 19;  // centre

// Number of speakers (set bits) of an arrangement.
inline int32 getChannelCount(SpeakerArrangement arr)
{
    // A GCC/Clang builtin that counts the set bits of the 64-bit value; for example, kStereo 0x3
    // gives 2 and kEmpty gives 0.
    return static_cast<int32>(__builtin_popcountll(arr));
}
} // namespace SpeakerArr

// kSample32 pairs with channelBuffers32 and kSample64 with channelBuffers64 in AudioBusBuffers.
enum SymbolicSampleSizes : int32 { kSample32 = 0, kSample64 = 1 };
enum ProcessModes : int32 { kRealtime = 0, kPrefetch = 1, kOffline = 2 };

// kInfiniteTail is the largest uint32, which keeps it apart from any ordinary sample count that
// getTailSamples answers.
inline constexpr uint32 kNoTail = 0;
inline constexpr uint32 kInfiniteTail = 0xFFFFFFFFu;

// 24 bytes: the three int32 fields end at 12, four bytes of padding follow, and the 8-byte
// sampleRate sits at 16, as the asserts require.
struct ProcessSetup {
    int32 processMode;
    int32 symbolicSampleSize;
    int32 maxSamplesPerBlock;
    SampleRate sampleRate;
};

struct AudioBusBuffers {
    int32 numChannels;
    // With 64 bits, only channels 0 to 63 can be marked; for example, 0x5 marks channels 0 and 2
    // as silent.
    uint64 silenceFlags;  // bit n set: channel n is silent
    // A single pointer to the channel pointers. The member to read follows the record's symbolic
    // sample size.
    union {
        Sample32** channelBuffers32;
        Sample64** channelBuffers64;
    };
};

// 80 bytes: the five int32 fields end at 20, and padding aligns the seven pointers from 24. The
// asserts pin inputs, outputs, inputParameterChanges, inputEvents and processContext at 24, 32,
// 40, 56 and 72.
struct ProcessData {
    int32 processMode;
    int32 symbolicSampleSize;
    int32 numSamples;
    int32 numInputs;
    int32 numOutputs;
    // inputs and outputs point to arrays of numInputs and numOutputs bus records.
    AudioBusBuffers* inputs;
    AudioBusBuffers* outputs;
    IParameterChanges* inputParameterChanges;
    IParameterChanges* outputParameterChanges;
    IEventList* inputEvents;
    IEventList* outputEvents;
    ProcessContext* processContext;
};

// Parent is FUnknown, so the queryInterface helpers match only this iid for it.
class IAudioProcessor : public FUnknown {
public:
    using Parent = FUnknown;
    // Each arrangement array comes with its own count, one entry per bus.
    virtual tresult PLUGIN_API setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                  SpeakerArrangement* outputs, int32 numOuts) = 0;
    virtual tresult PLUGIN_API getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) = 0;
    virtual tresult PLUGIN_API canProcessSampleSize(int32 symbolicSampleSize) = 0;
    virtual uint32 PLUGIN_API getLatencySamples() = 0;
    virtual tresult PLUGIN_API setupProcessing(ProcessSetup& setup) = 0;
    virtual tresult PLUGIN_API setProcessing(TBool state) = 0;
    virtual tresult PLUGIN_API process(ProcessData& data) = 0;
    virtual uint32 PLUGIN_API getTailSamples() = 0;

    VST3_INTERFACE_IID(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);
};

// Lets the host know which parts of the process context the processor reads.
class IProcessContextRequirements : public FUnknown {
public:
    using Parent = FUnknown;
    // Each flag is a single bit, ORed together in the value getProcessContextRequirements answers;
    // for example, kNeedTempo | kNeedTransportState is 0x440.
    enum Flags : uint32 {
        kNeedSystemTime = 1 << 0,
        kNeedContinousTimeSamples = 1 << 1,
        kNeedProjectTimeMusic = 1 << 2,
        kNeedBarPositionMusic = 1 << 3,
        kNeedCycleMusic = 1 << 4,
        kNeedSamplesToNextClock = 1 << 5,
        kNeedTempo = 1 << 6,
        kNeedTimeSignature = 1 << 7,
        kNeedChord = 1 << 8,
        kNeedFrameRate = 1 << 9,
        kNeedTransportState = 1 << 10,
    };
    virtual uint32 PLUGIN_API getProcessContextRequirements() = 0;

    VST3_INTERFACE_IID(0x2A654303, 0xEF764E3D, 0x95B5FE83, 0x730EF6D0);
};

// A change to any of these records breaks these asserts before it can shift an offset the other
// side reads.
static_assert(sizeof(ProcessSetup) == 24);
static_assert(offsetof(ProcessSetup, sampleRate) == 16);
static_assert(sizeof(AudioBusBuffers) == 24);
static_assert(offsetof(AudioBusBuffers, silenceFlags) == 8);
static_assert(offsetof(AudioBusBuffers, channelBuffers32) == 16);
static_assert(sizeof(ProcessData) == 80);
static_assert(offsetof(ProcessData, numSamples) == 8);
static_assert(offsetof(ProcessData, inputs) == 24);
static_assert(offsetof(ProcessData, outputs) == 32);
static_assert(offsetof(ProcessData, inputParameterChanges) == 40);
static_assert(offsetof(ProcessData, inputEvents) == 56);
static_assert(offsetof(ProcessData, processContext) == 72);

} // namespace Steinberg::Vst
