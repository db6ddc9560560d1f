// The engine's side of test control: the call trace, failure injection,
// the configurable latency and state size, and copies of the last records
// received. Recording allocates nothing and takes no lock, so it runs on the
// audio thread too.
#pragma once

#include <cstddef>
#include <cstdint>

#include "SostraInterface.h"
#include "TestControl.h"

namespace sostra::testrec {

// A traced call takes its sequence number when it arrives and is written
// when it has been answered, so nested calls keep their arrival order.
uint64_t reserve();
void commit(uint64_t sequence, SostraTraceEntry& entry);

// True when a failure is injected for this call; `code` receives the code.
// `selector` is only looked at for ENGINE_REQUEST.
bool injectedFailure(int32_t opcode, int32_t selector, int32_t& code);

int32_t latency();
size_t stateSize();

inline constexpr int32_t kTransportSize = 128;
void storeTransport(const void* transport);
void storeEvents(const velkor::EngineEventList& list, uint32_t count);
void storeMidiEvents(const velkor::MIDIEventBlock& block, int64_t count);

// Monotonic nanoseconds, and the process-wide sum of time spent inside
// rendering calls.
uint64_t monotonicNanos();
void addRenderNanos(uint64_t nanos);

} // namespace sostra::testrec
