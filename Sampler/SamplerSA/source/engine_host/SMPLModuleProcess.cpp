// The engine host module's rendering, on the rendering thread (audio callback
// or offline render thread, under the graph's lock). Never allocates, waits
// for a lock or touches a file: the events are copied into the module's own
// fixed block and the engine is called once per block.
#include "SMPLModule.h"

namespace velkor {

void SMPLModule::setTimeInfo(TransportInfo*, double) {}

void SMPLModule::processAudio(float**, float**, uint32_t, bool) {}

void SMPLModule::processEvents(std::vector<MIDIEvent16>* events, void*, float** out, uint32_t frames, int32_t) {
    // The list is sorted by sample offset: what does not fit is the latest.
    if (events) m_eventBlock.assign(events->data(), events->size());
    else m_eventBlock.clear();
    if (!m_dispatcher || !m_instance) return;
    call(m_instance, ENGINE_PROCESS, &m_eventBlock, out, nullptr, static_cast<int32_t>(frames));
}

} // namespace velkor
