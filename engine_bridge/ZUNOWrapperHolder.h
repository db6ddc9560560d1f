// What each plug-in instance owns of the engine: its wrapper and transport
// record, the frames rendered so far and the parameter the engine's editor
// is moving.
#pragma once

#include <atomic>
#include <cstdint>

namespace velkor {

class ZUNOWrapper;
struct TransportInfo;

class ZUNOWrapperHolder {
public:
    ZUNOWrapperHolder() = default;
    // Deletes the transport record, then the wrapper.
    virtual ~ZUNOWrapperHolder();
    ZUNOWrapperHolder(const ZUNOWrapperHolder&) = delete;
    ZUNOWrapperHolder& operator=(const ZUNOWrapperHolder&) = delete;

    virtual void reservedHook1();
    virtual void reservedHook2();
    virtual void reservedHook3();

    ZUNOWrapper* m_wrapper = nullptr;      // owned; null until the shell creates it
    TransportInfo* m_transport = nullptr;  // owned; null until created
    int64_t m_sampleCount = 0;             // frames rendered so far
    // Set by the engine-callback side, read by the audio thread; -1 for none.
    std::atomic<int32_t> m_editedParameter{-1};
};

} // namespace velkor
