// What each plug-in instance owns of the engine: its wrapper and transport
// record, the frames rendered so far and the parameter the engine's editor
// is moving.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "TransportInfo.h"
#include "ZUNOWrapper.h"

namespace velkor {

class ZUNOWrapperHolder {
public:
    ZUNOWrapperHolder() = default;
    // Frees the engine (releaseEngine).
    virtual ~ZUNOWrapperHolder();
    ZUNOWrapperHolder(const ZUNOWrapperHolder&) = delete;
    ZUNOWrapperHolder& operator=(const ZUNOWrapperHolder&) = delete;

    virtual void reservedHook1();
    virtual void reservedHook2();
    virtual void reservedHook3();

    // Deletes the transport record, then the wrapper. For a shell whose own
    // members must outlive the engine; the destructor does it otherwise.
    void releaseEngine();

    // Owners of one object each, a single pointer wide: the fields keep the
    // holder's layout.
    std::unique_ptr<ZUNOWrapper> m_wrapper;      // null until the shell creates it
    std::unique_ptr<TransportInfo> m_transport;  // null until created
    int64_t m_sampleCount = 0;             // frames rendered so far
    // Set by the engine-callback side, read by the audio thread; -1 for none.
    std::atomic<int32_t> m_editedParameter{-1};
};

} // namespace velkor
