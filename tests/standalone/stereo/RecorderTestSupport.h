// What the recorder tests share: stereo blocks of a known signal, settings
// and a recorder bound to them.
#pragma once

#include "AudioFileTestSupport.h"
#include "DSPInfo.h"
#include "RealtimeProbe.h"
#include "StereoFileOutputModule.h"

#include <functional>
#include <memory>
#include <vector>

namespace stereotest {

// A block of frames starting at frame first: the interleaved file then
// holds audiofiletest::sampleAt(i) at sample i.
struct SignalBlock {
    SignalBlock(uint64_t first, uint32_t frames) : left(frames), right(frames) {
        for (uint32_t i = 0; i < frames; ++i) {
            left[i] = audiofiletest::sampleAt(2 * (first + i));
            right[i] = audiofiletest::sampleAt(2 * (first + i) + 1);
        }
    }
    SignalBlock(uint32_t frames, float l, float r) : left(frames, l), right(frames, r) {}
    float** get() {
        ptr[0] = left.data();
        ptr[1] = right.data();
        return ptr;
    }
    std::vector<float> left, right;
    float* ptr[2] = {};
};

struct Rig {
    Rig(uint32_t rate, uint32_t block, bool offline) : info(rate, block) {
        info.setOffline(offline);
        recorder = std::make_unique<velkor::StereoFileOutputModule>();
        recorder->init(nullptr, &info);
    }
    // Feeds blocks of the signal from frame first on.
    void feed(uint64_t first, uint32_t blocks) {
        const uint32_t n = info.blockSize();
        for (uint32_t b = 0; b < blocks; ++b) {
            SignalBlock block(first + static_cast<uint64_t>(b) * n, n);
            recorder->processAudio(block.get(), nullptr, n, false);
        }
    }
    // The same on a real-time thread, with what the recorder's blocks
    // allocated, locked and called on files counted on the probe, in all. afterBlock runs
    // after each block, outside the count.
    rtprobe::Counts feedCounted(uint64_t first, uint32_t blocks, const std::function<void()>& afterBlock = {}) {
        rtprobe::Counts totals;
        velkor::RealtimeThreadScope realtime;
        const uint32_t n = info.blockSize();
        for (uint32_t b = 0; b < blocks; ++b) {
            SignalBlock block(first + static_cast<uint64_t>(b) * n, n);
            rtprobe::arm();
            recorder->processAudio(block.get(), nullptr, n, false);
            const rtprobe::Counts counts = rtprobe::disarm();
            totals.allocations += counts.allocations;
            totals.blockingLocks += counts.blockingLocks;
            totals.fileCalls += counts.fileCalls;
            if (afterBlock) afterBlock();
        }
        return totals;
    }
    velkor::DSPInfo info;
    std::unique_ptr<velkor::StereoFileOutputModule> recorder;
};

} // namespace stereotest
