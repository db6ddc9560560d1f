// The one hosted instrument instance: owns the audio settings and the idle
// generators the modules are bound to. Created and deleted on the GTK main
// thread by the engine manager.
#pragma once

#include "Context.h"
#include "IdleListeners.h"

namespace velkor {

class DSPInfo;
class GUIIdleGenerator;
class NonGUIIdleGenerator;

class Instance : public Context, public GUIIdleListener {
public:
    Instance();
    ~Instance() override;
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // Context. Before init the listener operations do nothing.
    void addGUIIdleListener(GUIIdleListener* listener) override;
    void addNonGUIIdleListener(NonGUIIdleListener* listener) override;
    bool removeGUIIdleListener(GUIIdleListener* listener) override;
    bool removeNonGUIIdleListener(NonGUIIdleListener* listener) override;
    DSPInfo* getDSPInfo() override;

    void onGUIIdle(double milliseconds) override;

    // 44100 Hz, 512 frames, a 60 Hz GUI idle generator.
    void init();
    // Replaces the settings record, keeping the offline flag. Only while no audio
    // runs: the caller hands the new record to every module in the same step.
    void resetStaticDSP(int sampleRate, int blockSize);
    void setOffline(bool offline);
    void beforePlay();
    void afterStop();
    void idleGUI();
    void idleNonGUI();

private:
    GUIIdleGenerator* m_guiIdle = nullptr;
    NonGUIIdleGenerator* m_nonGuiIdle = nullptr;
    DSPInfo* m_dspInfo = nullptr;
};

} // namespace velkor
