// A node of the standalone's audio graph. The graph manager binds it with
// init, rebinds it with setDSPInfo when the audio settings change, starts
// and stops it, and calls the processing slots on the rendering thread.
#pragma once

#include "Contextual.h"
#include "SostraInterface.h"

#include <cstdint>
#include <vector>

namespace velkor {

class DSPInfo;
struct TransportInfo;

class Module : public Contextual {
public:
    explicit Module(int32_t inputs = 0, int32_t outputs = 0);
    ~Module() override;

    // Stores both pointers, then runs initialize; always true.
    virtual bool init(Context* context, DSPInfo* dspInfo);
    virtual void initialize();
    // Overrides also recompute what depends on rate and block size.
    virtual void setDSPInfo(DSPInfo* dspInfo);
    virtual void start();
    virtual void stop();
    virtual bool showUI(void* parent);
    virtual bool closeUI();
    virtual bool isUIShown();
    virtual bool saveChunk(void** data, int32_t* size);
    virtual bool saveChunkEnd();
    virtual bool loadChunk(const void* data, uint32_t size);
    virtual void setTimeInfo(TransportInfo* transport, double value);
    // Stereo pairs; accumulate adds to what out holds instead of writing it.
    virtual void processAudio(float** in, float** out, uint32_t frames, bool accumulate);
    // events: the slot's list, sorted by sample offset.
    virtual void processEvents(std::vector<MIDIEvent16>* events, void* unused, float** out, uint32_t frames,
                               int32_t flags);

    DSPInfo* dspInfo() const { return m_dspInfo; }
    int32_t inputCount() const { return m_inputs; }
    int32_t outputCount() const { return m_outputs; }

protected:
    DSPInfo* m_dspInfo = nullptr;
    // Informational; the graph does not consult them.
    int32_t m_inputs;
    int32_t m_outputs;
    uint8_t m_active = 1;
};

} // namespace velkor
