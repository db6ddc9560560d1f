// The edit controller of the VST3 module: publishes the engine's parameters,
// the bypass and MIDI proxy parameters, units, program lists, the MIDI
// controller mapping and the note expressions, creates the editor view and
// serves the engine's callbacks. It owns no engine: it reaches the
// processor's through the holder address the processor sends it, and only
// while that processor is alive.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <utility>

#include "vst3abi/IMidiMapping.h"
#include "vst3abi/INoteExpression.h"
#include "vst3abi/IRunLoop.h"
#include "vst3abi/IUnitInfo.h"
#include "vst3base/EditController.h"

#include "EngineCallbackQueue.h"
#include "PluginIds.h"

namespace velkor {

class DeliveryTimer;
class ZUNOWrapper;
class ZUNOWrapperHolder;
class SostraVST3Editor;

class PlugController : public Steinberg::Vst::EditController,
                       public Steinberg::Vst::IMidiMapping,
                       public Steinberg::Vst::INoteExpressionController,
                       public Steinberg::Vst::INoteExpressionPhysicalUIMapping,
                       public Steinberg::Vst::IUnitInfo {
public:
    // Parameter ids beside the engine's 0..299.
    using enum ShellParameterId;
    static constexpr Steinberg::int32 kProgramListCount = 16;
    static constexpr Steinberg::int32 kProgramsPerList = 128;
    // Period of the run-loop timer that hands callbacks from other threads to the main thread.
    static constexpr Steinberg::uint32 kDeliveryPeriodMs = 20;

    PlugController();

    // Factory entry: a new controller, returned as its IEditController.
    // context: the module's CPluginFactory (or null); the run loop its host
    // context offers is kept for initialize.
    static Steinberg::FUnknown* createInstance(void* context);

    // FUnknown, answered for all five bases.
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return EditController::addRef(); }
    Steinberg::uint32 PLUGIN_API release() override { return EditController::release(); }

    // IPluginBase / IConnectionPoint / IEditController
    // Starts the delivery timer on the host's run loop: the one the context
    // offers, else the one of the factory's host context.
    Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
    // Withdraws the engine callback when disconnect has not, ends an open
    // gesture, stops the delivery timer, then the base's.
    Steinberg::tresult PLUGIN_API terminate() override;
    Steinberg::tresult PLUGIN_API connect(Steinberg::Vst::IConnectionPoint* other) override;
    Steinberg::tresult PLUGIN_API disconnect(Steinberg::Vst::IConnectionPoint* other) override;
    Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) override;
    Steinberg::tresult PLUGIN_API setComponentState(Steinberg::IBStream* state) override;
    Steinberg::int32 PLUGIN_API getParameterCount() override;
    Steinberg::Vst::ParamValue PLUGIN_API getParamNormalized(Steinberg::Vst::ParamID id) override;
    Steinberg::IPlugView* PLUGIN_API createView(Steinberg::FIDString name) override;
    // The view tells its controller that it is gone.
    void editorDestroyed(Steinberg::Vst::EditorView* view) override;

    // IMidiMapping
    Steinberg::tresult PLUGIN_API getMidiControllerAssignment(Steinberg::int32 busIndex, Steinberg::int16 channel,
                                                              Steinberg::Vst::CtrlNumber midiControllerNumber,
                                                              Steinberg::Vst::ParamID& id) override;

    // INoteExpressionPhysicalUIMapping
    Steinberg::tresult PLUGIN_API getPhysicalUIMapping(Steinberg::int32 busIndex, Steinberg::int16 channel,
                                                       Steinberg::Vst::PhysicalUIMapList& list) override;

    // INoteExpressionController
    Steinberg::int32 PLUGIN_API getNoteExpressionCount(Steinberg::int32 busIndex, Steinberg::int16 channel) override;
    Steinberg::tresult PLUGIN_API getNoteExpressionInfo(Steinberg::int32 busIndex, Steinberg::int16 channel,
                                                        Steinberg::int32 noteExpressionIndex,
                                                        Steinberg::Vst::NoteExpressionTypeInfo& info) override;
    Steinberg::tresult PLUGIN_API getNoteExpressionStringByValue(Steinberg::int32 busIndex, Steinberg::int16 channel,
                                                                 Steinberg::Vst::NoteExpressionTypeID id,
                                                                 Steinberg::Vst::NoteExpressionValue valueNormalized,
                                                                 Steinberg::Vst::String128 string) override;
    Steinberg::tresult PLUGIN_API getNoteExpressionValueByString(
        Steinberg::int32 busIndex, Steinberg::int16 channel, Steinberg::Vst::NoteExpressionTypeID id,
        const Steinberg::Vst::TChar* string, Steinberg::Vst::NoteExpressionValue& valueNormalized) override;

    // IUnitInfo
    Steinberg::int32 PLUGIN_API getUnitCount() override;
    Steinberg::tresult PLUGIN_API getUnitInfo(Steinberg::int32 unitIndex, Steinberg::Vst::UnitInfo& info) override;
    Steinberg::int32 PLUGIN_API getProgramListCount() override;
    Steinberg::tresult PLUGIN_API getProgramListInfo(Steinberg::int32 listIndex,
                                                     Steinberg::Vst::ProgramListInfo& info) override;
    Steinberg::tresult PLUGIN_API getProgramName(Steinberg::Vst::ProgramListID listId, Steinberg::int32 programIndex,
                                                 Steinberg::Vst::String128 name) override;
    Steinberg::tresult PLUGIN_API getProgramInfo(Steinberg::Vst::ProgramListID listId, Steinberg::int32 programIndex,
                                                 Steinberg::Vst::CString attributeId,
                                                 Steinberg::Vst::String128 attributeValue) override;
    Steinberg::tresult PLUGIN_API hasProgramPitchNames(Steinberg::Vst::ProgramListID listId,
                                                       Steinberg::int32 programIndex) override;
    Steinberg::tresult PLUGIN_API getProgramPitchName(Steinberg::Vst::ProgramListID listId,
                                                      Steinberg::int32 programIndex, Steinberg::int16 midiPitch,
                                                      Steinberg::Vst::String128 name) override;
    Steinberg::Vst::UnitID PLUGIN_API getSelectedUnit() override;
    Steinberg::tresult PLUGIN_API selectUnit(Steinberg::Vst::UnitID unitId) override;
    Steinberg::tresult PLUGIN_API getUnitByBus(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir,
                                               Steinberg::int32 busIndex, Steinberg::int32 channel,
                                               Steinberg::Vst::UnitID& unitId) override;
    Steinberg::tresult PLUGIN_API setUnitProgramData(Steinberg::int32 listOrUnitId, Steinberg::int32 programIndex,
                                                     Steinberg::IBStream* data) override;

    // The engine callback added on the processor's wrapper (user = the controller).
    static int32_t engineCallback(uint32_t id, void* ptrA, void* ptrB, int32_t a, int32_t b, int32_t c, float value,
                                  void* user);

    // The processor's wrapper while the processor that sent the handshake is
    // alive and has one; null otherwise.
    ZUNOWrapper* engineWrapper() const;
    // Runs the engine callbacks that arrived off the main thread. Main thread only.
    void deliverQueuedCallbacks();
    // One tick of a delivery timer: the waiting callbacks, then the log lines
    // real-time threads left. Main thread only.
    void deliveryTick();
    // The run loop of the host context, between initialize and terminate;
    // null when the host offers none there.
    Steinberg::Linux::IRunLoop* hostRunLoop() const { return m_runLoop.get(); }
    // True while the controller's own delivery timer runs.
    bool deliversOnItsOwn() const { return m_delivery.get() != nullptr; }
    // The thread the controller was created and initialised on.
    bool onMainThread() const { return std::this_thread::get_id() == m_mainThread; }

protected:
    ~PlugController() override;

private:
    ZUNOWrapperHolder* liveHolder() const;
    void registerCallback();
    void withdrawCallback();
    void buildParameters();
    void ensureParameters();
    // Title and unit of an engine parameter name; units are created on the
    // way when createUnits is set.
    void titleAndUnit(const std::string& name, std::string& title, Steinberg::Vst::UnitID& unit, bool createUnits);
    bool resyncParameters();

    int32_t handleCallback(uint32_t id, int32_t a, int32_t b, int32_t c, float value);
    // Ends the open edit: endEdit when its beginEdit reached a handler.
    void closeOpenEdit();
    void openEdit(int32_t parameter);
    void editGesture(int32_t a, int32_t parameter, int32_t c, float value);
    void setHolderEdited(int32_t parameter);
    void startDelivery(Steinberg::FUnknown* context);
    void stopDelivery();

    int32_t m_openEdit = -1;
    bool m_openEditBegun = false;                  // beginEdit of the open edit reached a handler
    float m_lastEditedValue = 0.0f;
    ZUNOWrapperHolder* m_holder = nullptr;         // an address only: looked up in the registry before use
    std::atomic<SostraVST3Editor*> m_editor{nullptr};
    Steinberg::Vst::EditorView* m_editorBase = nullptr;  // the same view, as its base
    std::string m_hostName;
    bool m_callbackRegistered = false;
    bool m_parametersBuilt = false;
    std::map<int32_t, Steinberg::Vst::UnitInfo> m_units;
    std::map<std::pair<std::string, std::string>, int32_t> m_unitLookup;
    std::map<uint32_t, int32_t> m_parameterUnits;
    bool m_unitNamesInTitles = true;

    ZUNOWrapper* m_callbackWrapper = nullptr;      // the wrapper the callback was added on (compared only)
    double m_restoredBypass = 0.0;                 // bypass of the last component state, for a later build
    std::thread::id m_mainThread;
    EngineCallbackQueue m_queue;                   // callbacks from other threads
    bool m_delivering = false;
    Steinberg::IPtr<Steinberg::Linux::IRunLoop> m_factoryRunLoop;  // of the factory's host context
    Steinberg::IPtr<Steinberg::Linux::IRunLoop> m_runLoop;         // chosen at initialize
    Steinberg::IPtr<DeliveryTimer> m_delivery;
};

} // namespace velkor
