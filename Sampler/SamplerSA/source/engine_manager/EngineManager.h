// The standalone back end's one entry for the GTK layer: engineManagerOpcode
// and the process-wide velkor::EngineManager behind it. Every call comes from
// the GTK main thread, but for VE_ENGINE_INITIALIZE, which the application
// may run on a thread of its own while the main thread makes no other call;
// the manager has no lock of its own.
#pragma once

#include "EngineOpcodes.h"
#include "Singleton.h"

#include <cstdint>
#include <string>
#include <vector>

// Runs one operation; creates the manager on the first call and deletes it
// right after VE_ENGINE_SHUTDOWN. Returns the operation's result code.
int engineManagerOpcode(int opcode, void* ptr, unsigned* out, int i1, int i2, int i3, float f);
// Closes the log and touches nothing else: for a program that ends without
// VE_ENGINE_SHUTDOWN (no back end, or one whose initialisation has not
// returned). Later log lines are dropped.
void engineManagerCloseLog();

namespace velkor {

class ConsoleLogger;
class Instance;

class EngineManager : public Singleton<EngineManager> {
public:
    EngineManager();
    virtual ~EngineManager();

    EngineManager(const EngineManager&) = delete;
    EngineManager& operator=(const EngineManager&) = delete;

    // One operation: its name line, the back-end check, the operation; no
    // exception leaves it.
    int dispatch(int opcode, void* ptr, unsigned* out, int i1, int i2, int i3, float f);

    const std::string& appSupportPath() const { return m_appSupportPath; }
    void closeLog();
    Instance* getInstance() const { return m_instance; }

private:
    // The operation behind the name line and the back-end check.
    int run(int opcode, void* ptr, unsigned* out, int i1, int i2, int i3, float f);
    // Instrument, MIDI device, MIDI file and recording operations.
    int runDeviceOperation(int opcode, void* ptr, unsigned* out, int i1, int i2, int i3, float f);
    int initialize();
    int shutdown();
    bool isPlaying() const;
    // Stops audio for a change that must not meet a running render; true
    // when it was playing (restartAudio then starts it again).
    bool pauseAudio();
    void restartAudio();
    // True, with an error line naming the operation, while a render is
    // still inside the graph: the settings must not change under it.
    bool renderStillInside(const char* operation);
    // The device manager's hot-plug request.
    static void onMIDIEnableRequest(int32_t id, int32_t enable);

    // Operations; each returns its result code.
    int offlineSet(int on);
    int audioDeviceList(void* ptr, unsigned* out, int capacity);
    int audioDeviceSet(int id);
    int audioDeviceGet(void* ptr);
    int valueList(int opcode, void* ptr, unsigned* out, int capacity);
    int audioSettings(int rate, int blockSize);
    int audioSettingsGet(void* ptr, unsigned* out);
    int outputStereoPairSet(int pair);
    int latencyGet(void* ptr);
    int outputStereoPairGet(void* ptr);
    int audioStart();
    int audioStop();
    // Checks the playing audio device's stream; a lost one stops audio as
    // a stop request would, a long stall of its server is told in a box.
    // out, when given, receives the devices lost so far.
    void watchAudio(unsigned* out);
    int instrumentAdd();
    int midiDeviceList(void* ptr, unsigned* out, int capacity, int filter);
    int midiDeviceGet(void* ptr, int key);
    int midiDeviceEnable(int id, int enable, int value);
    int midiDeviceGetUsed(void* ptr, int filter);

    std::string m_appSupportPath;
    std::vector<std::string> m_appArguments;
    ConsoleLogger* m_logger = nullptr;
    Instance* m_instance = nullptr;
    // Set by VE_ENGINE_SHUTDOWN: the back end is gone for this manager.
    bool m_shutDown = false;
    // The device manager's stalls already told.
    uint32_t m_stallsTold = 0;
};

} // namespace velkor
