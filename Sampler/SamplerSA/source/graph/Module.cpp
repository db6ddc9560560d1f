/*
 * Gives every graph slot a default: init binds the context and the settings and then runs the
 * initialize hook, and the other slots do nothing, with the UI and chunk queries answering false.
 */
#include "Module.h"

namespace velkor {

Module::Module(int32_t inputs, int32_t outputs) : m_inputs(inputs), m_outputs(outputs) {}

Module::~Module() = default;

bool Module::init(Context* context, DSPInfo* dspInfo) {
    setContext(context);
    m_dspInfo = dspInfo;
    // Runs after both pointers are stored, so an override can already use them.
    initialize();
    return true;
}

void Module::initialize() {}

void Module::setDSPInfo(DSPInfo* dspInfo) { m_dspInfo = dspInfo; }

void Module::start() {}

void Module::stop() {}

bool Module::showUI(void*) { return false; }

bool Module::closeUI() { return false; }

bool Module::isUIShown() { return false; }

bool Module::saveChunk(void**, int32_t*) { return false; }

bool Module::saveChunkEnd() { return false; }

bool Module::loadChunk(const void*, uint32_t) { return false; }

void Module::setTimeInfo(TransportInfo*, double) {}

void Module::processAudio(float**, float**, uint32_t, bool) {}

void Module::processEvents(std::vector<MIDIEvent16>*, void*, float**, uint32_t, int32_t) {}

} // namespace velkor
