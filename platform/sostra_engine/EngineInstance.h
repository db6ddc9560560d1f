// One engine instance: its parameters and descriptors, the synthesizer,
// lifecycle flags, state block, host callbacks, and the editor host seam.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CallbackList.h"
#include "EditorHost.h"
#include "ParameterLayout.h"
#include "SostraInterface.h"
#include "Synth.h"

namespace sostra {

// Engine error codes.
inline constexpr int32_t kErrorBadArgument = 1;    // a NULL or malformed argument
inline constexpr int32_t kErrorOrder = 2;          // called out of the required order
inline constexpr int32_t kErrorRange = 3;          // an index or value out of range
inline constexpr int32_t kErrorUnsupported = 4;    // an opcode or selector this engine does not answer
inline constexpr int32_t kErrorBadHandle = 5;      // not a live instance or editor
inline constexpr int32_t kErrorState = 6;          // a state block or file refused
inline constexpr int32_t kErrorFull = 7;           // no room for another instance, editor or callback
inline constexpr int32_t kErrorEditor = 8;         // the editor failed

struct CreateInfo {
    int64_t createValue1 = 0;
    int64_t createValue2 = 0;
    int64_t hostFormatWord = 0;
    std::string dataFolder;
    std::string secondFolder;
};

class EngineInstance final : public EditorHost {
public:
    explicit EngineInstance(const CreateInfo& info);
    ~EngineInstance() override;
    EngineInstance(const EngineInstance&) = delete;
    EngineInstance& operator=(const EngineInstance&) = delete;

    int32_t setSampleRate(int32_t rate, intptr_t maxBlock);
    int32_t start(int32_t offline);
    int32_t stop();
    int32_t render(const velkor::RenderRequest& request);
    int32_t process(const velkor::MIDIEventBlock* block, float** outputs, int32_t frames);

    int32_t getParameter(int32_t index, float* out) const;
    int32_t setParameter(int32_t index, float plain);
    int32_t getParameterInfo(int32_t index, const velkor::ParameterInfo** out) const;

    int32_t getState(void** data, int32_t* size);
    int32_t setState(const void* data, int32_t size);
    int32_t openFile(const char* path);

    int32_t setAudioConfig(const velkor::AudioConfigBlock& config);
    int32_t request(int32_t selector, void* block);

    CallbackList& callbacks() { return m_callbacks; }
    int activeVoices() const { return m_synth.activeVoices(); }

    // A delivery from inside the next render or process call.
    int32_t scheduleCallback(uint32_t id, void* ptrA, void* ptrB, int32_t a, int32_t b, int32_t c, float value);
    int32_t scheduledResults(int32_t* results, int32_t capacity) const;

    // EditorHost
    int parameterCount() const override { return kParameterCount; }
    const velkor::ParameterInfo* parameterInfo(int index) const override;
    float parameterValue(int index) const override;
    void beginEdit(int index) override;
    void editParameter(int index, float plain) override;
    void endEdit(int index) override;
    int callHost(uint32_t id, void* ptrA, void* ptrB, int a, int b, int c, float value) override;
    const std::string& dataFolder() const override { return m_info.dataFolder; }

private:
    struct Scheduled;

    // Sets a value and tells the hosts what follows from it (voice count).
    bool applyParameter(int32_t index, float plain);
    int32_t loadState(const void* data, size_t size);
    void fireScheduled();
    template <class Event, class Apply>
    void renderEvents(float* left, float* right, int32_t frames, const Event* events, uint32_t count, Apply apply);
    void applyEngineEvent(const velkor::EngineEvent& event);

    CreateInfo m_info;
    ParameterTable m_table;
    Synth m_synth;
    CallbackList m_callbacks;

    std::atomic<bool> m_rateSet{false};
    std::atomic<bool> m_started{false};   // a start has been accepted: rendering is allowed
    std::atomic<bool> m_running{false};   // between a start and a stop
    std::atomic<int32_t> m_outputChannels{2};

    std::vector<uint8_t> m_stateBytes;
    std::unique_ptr<Scheduled> m_scheduled;
};

} // namespace sostra
