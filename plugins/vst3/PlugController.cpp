#include "PlugController.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "vst3abi/IHostApplication.h"
#include "vst3abi/IMessage.h"
#include "vst3base/PluginFactory.h"
#include "vst3base/StringConvert.h"

#include "DeliveryTimer.h"
#include "HolderRegistry.h"
#include "Log.h"
#include "NoteExpressions.h"
#include "ParameterInfo.h"
#include "SostraInterface.h"
#include "SostraVST3Editor.h"
#include "StateLayout.h"
#include "StringTools.h"
#include "ZUNOWrapper.h"
#include "ZUNOWrapperHolder.h"

namespace velkor {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

constexpr size_t kMaxTitle = 127;

struct Prefix {
    const char* prefix;
    const char* unit;
};

// Name prefixes and their units, in sorted prefix order.
const std::vector<Prefix>& prefixTable() {
    static const std::vector<Prefix> table = {
        {"Delay ", "Delay"},  {"L01 ", "Layer 1"}, {"L02 ", "Layer 2"}, {"L03 ", "Layer 3"}, {"L04 ", "Layer 4"},
        {"L05 ", "Layer 5"}, {"L06 ", "Layer 6"}, {"L07 ", "Layer 7"}, {"L08 ", "Layer 8"}, {"Main ", "Main"},
    };
    return table;
}

// Hosts that show real units: the prefixes then become units.
const char* const kUnitHosts[] = {"PreSonus VST3 Host", "Velkor Tesmor"};

bool startsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

void setTitle(TChar* title, const std::string& text) {
    str8ToStr16(title, text.substr(0, kMaxTitle).c_str(), static_cast<int32>(kMaxTitle + 1));
}

// Whole steps of an integer range, kept within what the field holds.
int32 stepsOf(float minimum, float maximum) {
    const double span = static_cast<double>(maximum) - static_cast<double>(minimum);
    if (!(span > 0.0)) return 0;
    if (span >= 2147483647.0) return 2147483647;
    return static_cast<int32>(span);
}

} // namespace

PlugController::PlugController() : m_mainThread(std::this_thread::get_id()) {}

PlugController::~PlugController() {
    withdrawCallback();
    stopDelivery();
}

FUnknown* PlugController::createInstance(void* context) {
    auto* controller = new PlugController;
    // Taken now, while the factory surely lives: the host may release it
    // before it initialises the controller.
    if (auto* factory = static_cast<CPluginFactory*>(context))
        controller->m_factoryRunLoop = FUnknownPtr<Linux::IRunLoop>(factory->getHostContext());
    return static_cast<IEditController*>(controller);
}

tresult PLUGIN_API PlugController::queryInterface(const TUID iid, void** obj) {
    if (queryInterfaceList<IMidiMapping, INoteExpressionController, INoteExpressionPhysicalUIMapping, IUnitInfo>(
            this, iid, obj))
        return kResultOk;
    return EditController::queryInterface(iid, obj);
}

// --- life cycle and handshake ---------------------------------------------------

tresult PLUGIN_API PlugController::initialize(FUnknown* context) {
    const tresult result = EditController::initialize(context);
    m_mainThread = std::this_thread::get_id();
    FUnknownPtr<IHostApplication> application(context);
    if (application) {
        String128 name{};
        if (application->getName(name) == kResultOk) m_hostName = StringConvert::convert(name, 128);
    }
    m_unitNamesInTitles = true;
    for (const char* host : kUnitHosts)
        if (startsWith(m_hostName, host)) m_unitNamesInTitles = false;
    if (result == kResultOk) startDelivery(context);
    return result;
}

void PlugController::startDelivery(FUnknown* context) {
    stopDelivery();
    IPtr<Linux::IRunLoop> loop = FUnknownPtr<Linux::IRunLoop>(context);
    if (!loop) loop = m_factoryRunLoop;
    if (!loop) return;
    m_runLoop = loop;
    IPtr<DeliveryTimer> delivery = owned(new DeliveryTimer(this));
    if (delivery->start(loop, kDeliveryPeriodMs)) m_delivery = delivery;
    else delivery->cancel();
}

void PlugController::stopDelivery() {
    IPtr<DeliveryTimer> delivery = std::move(m_delivery);
    if (delivery) delivery->cancel();
    m_runLoop = nullptr;
}

void PlugController::deliveryTick() {
    deliverQueuedCallbacks();
    flushPendingLogLines();
}

tresult PLUGIN_API PlugController::terminate() {
    withdrawCallback();
    closeOpenEdit();
    stopDelivery();
    // Nothing of the host's is held past terminate.
    m_factoryRunLoop = nullptr;
    // The base drops every parameter: an initialisation that follows builds
    // them, and the units they name, anew.
    const tresult result = EditController::terminate();
    m_parametersBuilt = false;
    m_units.clear();
    m_unitLookup.clear();
    m_parameterUnits.clear();
    return result;
}

tresult PLUGIN_API PlugController::connect(IConnectionPoint* other) {
    deliverQueuedCallbacks();
    EditController::connect(other);
    sendTextMessage("SostraController");
    registerCallback();
    return kResultOk;
}

tresult PLUGIN_API PlugController::disconnect(IConnectionPoint* other) {
    deliverQueuedCallbacks();
    // The peer is let go in every case, so nothing is sent to it afterwards.
    const tresult base = EditController::disconnect(other);
    if (!engineWrapper()) return kResultFalse;
    withdrawCallback();
    return base;
}

tresult PLUGIN_API PlugController::notify(IMessage* message) {
    if (!message) return kInvalidArgument;
    const char* id = message->getMessageID();
    if (id && std::strcmp(id, kHandshakeMessageId) == 0) {
        IAttributeList* attributes = message->getAttributes();
        int64 address = 0;
        if (attributes && attributes->getInt(kHandshakeAttribute, address) == kResultOk) {
            auto* holder = reinterpret_cast<ZUNOWrapperHolder*>(static_cast<intptr_t>(address));
            if (holder != m_holder) {
                // A callback added through another processor goes with it.
                withdrawCallback();
                m_holder = holder;
            }
            registerCallback();
        }
    }
    return kResultFalse;
}

ZUNOWrapperHolder* PlugController::liveHolder() const {
    if (!m_holder) return nullptr;
    return HolderRegistry::find(static_cast<int64_t>(reinterpret_cast<intptr_t>(m_holder)));
}

ZUNOWrapper* PlugController::engineWrapper() const {
    ZUNOWrapperHolder* holder = liveHolder();
    return holder ? holder->m_wrapper.get() : nullptr;
}

void PlugController::registerCallback() {
    if (m_callbackRegistered) {
        // Registered on a wrapper that has gone (processor destroyed or
        // initialised anew): the registration went with it.
        if (engineWrapper() == m_callbackWrapper) return;
        m_callbackRegistered = false;
        m_callbackWrapper = nullptr;
    }
    ZUNOWrapper* wrapper = engineWrapper();
    if (!wrapper) return;
    wrapper->log(("doTheRealInit in " + m_hostName).c_str(), 1);
    wrapper->addHostCallback(&PlugController::engineCallback, this, HOST_CALLBACK_FLAGS_CONTROLLER);
    m_callbackRegistered = true;
    m_callbackWrapper = wrapper;
}

void PlugController::withdrawCallback() {
    if (!m_callbackRegistered) return;
    ZUNOWrapper* wrapper = engineWrapper();
    if (wrapper && wrapper == m_callbackWrapper)
        wrapper->removeHostCallback(&PlugController::engineCallback, this);
    m_callbackRegistered = false;
    m_callbackWrapper = nullptr;
}

// --- parameters -------------------------------------------------------------------

void PlugController::ensureParameters() {
    registerCallback();
    if (!m_parametersBuilt && m_callbackRegistered) buildParameters();
}

int32 PLUGIN_API PlugController::getParameterCount() {
    deliverQueuedCallbacks();
    sendTextMessage("PlugController");
    ensureParameters();
    return EditController::getParameterCount();
}

ParamValue PLUGIN_API PlugController::getParamNormalized(ParamID id) {
    deliverQueuedCallbacks();
    // Bypass and the MIDI proxies answer what was set on them.
    if (id >= kBypassId) return EditController::getParamNormalized(id);
    ZUNOWrapper* wrapper = engineWrapper();
    if (!wrapper) return 0.0;
    if (static_cast<int32_t>(id) == m_openEdit) return m_lastEditedValue;
    return wrapper->getParameter(static_cast<uint16_t>(id), true, nullptr);
}

void PlugController::titleAndUnit(const std::string& name, std::string& title, UnitID& unit, bool createUnits) {
    title = name;
    unit = kRootUnitId;
    for (const Prefix& entry : prefixTable()) {
        if (!startsWith(name, entry.prefix)) continue;
        const std::string rest = name.substr(std::strlen(entry.prefix));
        if (m_unitNamesInTitles) {
            title = std::string(entry.unit) + " : " + rest;
            return;
        }
        title = rest;
        const auto key = std::make_pair(std::string(entry.prefix), std::string(entry.unit));
        auto found = m_unitLookup.find(key);
        if (found != m_unitLookup.end()) {
            unit = found->second;
        } else if (createUnits) {
            const int32_t id = static_cast<int32_t>(m_units.size()) + 1;
            UnitInfo info{};
            info.id = id;
            info.parentUnitId = kRootUnitId;
            setTitle(info.name, entry.unit);
            info.programListId = kNoProgramListId;
            m_units[id] = info;
            m_unitLookup[key] = id;
            unit = id;
        }
        return;
    }
}

void PlugController::buildParameters() {
    m_parametersBuilt = true;
    String128 title{};
    setTitle(title, "Bypass");
    Parameter* bypass = m_parameters.addParameter(
        new Parameter(title, kBypassId, nullptr, 0.0, 1, Vst::ParameterInfo::kCanAutomate | Vst::ParameterInfo::kIsBypass));
    if (bypass) bypass->setNormalized(m_restoredBypass);

    ZUNOWrapper* wrapper = engineWrapper();
    if (!wrapper) return;

    for (int32_t i = 0; i < ENGINE_PARAMETER_COUNT; ++i) {
        const velkor::ParameterInfo* descriptor = nullptr;
        if (!wrapper->getParameterInfo(static_cast<uint16_t>(i), &descriptor) || !descriptor) continue;
        if (!descriptor->name || !descriptor->name[0]) continue;

        std::string text;
        UnitID unit = kRootUnitId;
        titleAndUnit(descriptor->name, text, unit, true);
        if (!m_unitNamesInTitles && unit != kRootUnitId) m_parameterUnits[static_cast<uint32_t>(i)] = unit;
        setTitle(title, text);

        const ParamID id = static_cast<ParamID>(i);
        const float minimum = descriptor->minimum;
        const float maximum = descriptor->maximum;
        Parameter* parameter = nullptr;
        switch (descriptor->type) {
        case velkor::ParameterInfo::kTypeContinuous:
            if (minimum == 0.0f && maximum == 1.0f)
                parameter = new Parameter(title, id, nullptr, descriptor->defaultValue, 0, Vst::ParameterInfo::kCanAutomate);
            else
                parameter = new RangeParameter(title, id, nullptr, minimum, maximum, descriptor->defaultValue, 0,
                                               Vst::ParameterInfo::kCanAutomate);
            break;
        case velkor::ParameterInfo::kTypeInteger:
            parameter = new RangeParameter(title, id, nullptr, minimum, maximum, descriptor->defaultValue,
                                           stepsOf(minimum, maximum), Vst::ParameterInfo::kCanAutomate);
            break;
        case velkor::ParameterInfo::kTypeBoolean: {
            float value = descriptor->defaultValue;
            descriptor->packBool(value);
            parameter = new Parameter(title, id, nullptr, value, 1, Vst::ParameterInfo::kCanAutomate);
            break;
        }
        case velkor::ParameterInfo::kTypeList: {
            if (!descriptor->list) break;
            auto* list = new StringListParameter(title, id, nullptr,
                                                 Vst::ParameterInfo::kCanAutomate | Vst::ParameterInfo::kIsList);
            std::vector<std::string> items;
            splitString(std::string(descriptor->list), "|", items);
            for (const std::string& item : items) {
                const std::u16string entry = StringConvert::convert(item);
                list->appendString(entry.c_str());
            }
            parameter = list;
            break;
        }
        default:
            break;
        }
        if (!parameter) continue;
        parameter->setUnitID(unit);
        m_parameters.addParameter(parameter);
    }

    char text[32];
    for (int32_t ch = 0; ch < 16; ++ch) {
        std::snprintf(text, sizeof text, "Ch%02d - ChanAft", ch);
        setTitle(title, text);
        m_parameters.addParameter(new Parameter(title, kChannelPressureProxyBase + ch, nullptr, 0.0, 0, 0));
    }
    for (int32_t ch = 0; ch < 16; ++ch) {
        std::snprintf(text, sizeof text, "Ch%02d - PitchBend", ch);
        setTitle(title, text);
        m_parameters.addParameter(new Parameter(title, kPitchBendProxyBase + ch, nullptr, 0.5, 0, 0));
    }
    for (int32_t ch = 0; ch < 16; ++ch) {
        for (int32_t cc = 0; cc < 128; ++cc) {
            std::snprintf(text, sizeof text, "Ch%02d - CC%03d", ch, cc);
            setTitle(title, text);
            m_parameters.addParameter(
                new Parameter(title, kControllerProxyBase + static_cast<ParamID>(ch * 128 + cc), nullptr, 0.0, 0, 0));
        }
    }
}

// The bypass is taken where the processor's setState takes it; the engine
// block is the processor's to load (and to refuse).
tresult PLUGIN_API PlugController::setComponentState(IBStream* state) {
    deliverQueuedCallbacks();
    if (!state) return kResultFalse;
    const StateLayout layout = readStateLayout(state);
    if (layout.kind == StateLayout::Kind::Unreadable) {
        logError("VST3 controller state refused: ", layout.fault);
        return kResultFalse;
    }
    if (layout.bypass) {
        m_restoredBypass = *layout.bypass ? 1.0 : 0.0;
        setParamNormalized(kBypassId, m_restoredBypass);
    }
    return kResultOk;
}

IPlugView* PLUGIN_API PlugController::createView(FIDString name) {
    deliverQueuedCallbacks();
    if (!name || std::strcmp(name, kEditor) != 0) return nullptr;
    ZUNOWrapper* wrapper = engineWrapper();
    if (!wrapper) return nullptr;
    auto* view = new SostraVST3Editor(this, wrapper);
    m_editor.store(view);
    m_editorBase = view;
    return view;
}

void PlugController::editorDestroyed(EditorView* view) {
    // Compared as the base: the view may be past its own destructor here.
    if (!view || view != m_editorBase) return;
    m_editorBase = nullptr;
    m_editor.store(nullptr);
}

// --- MIDI mapping -------------------------------------------------------------------

tresult PLUGIN_API PlugController::getMidiControllerAssignment(int32, int16 channel, CtrlNumber controller,
                                                               ParamID& id) {
    // Proxies exist for the 16 MIDI channels only.
    if (channel < 0 || channel > 15) return kResultFalse;
    if (controller == kAfterTouch) {
        id = kChannelPressureProxyBase + static_cast<ParamID>(channel);
        return kResultOk;
    }
    if (controller == kPitchBend) {
        id = kPitchBendProxyBase + static_cast<ParamID>(channel);
        return kResultOk;
    }
    if (controller >= 0 && controller <= 127) {
        id = kControllerProxyBase + static_cast<ParamID>(channel * 128 + controller);
        return kResultOk;
    }
    return kResultFalse;
}

// --- note expressions ---------------------------------------------------------------

tresult PLUGIN_API PlugController::getPhysicalUIMapping(int32 busIndex, int16 channel, PhysicalUIMapList&) {
    return noteExpressionsOn(busIndex, channel) ? kResultOk : kResultFalse;
}

int32 PLUGIN_API PlugController::getNoteExpressionCount(int32 busIndex, int16 channel) {
    return noteExpressionsOn(busIndex, channel) ? kNoteExpressionCount : 0;
}

tresult PLUGIN_API PlugController::getNoteExpressionInfo(int32 busIndex, int16 channel, int32 index,
                                                         NoteExpressionTypeInfo& info) {
    if (!noteExpressionsOn(busIndex, channel)) return kResultFalse;
    noteExpressionInfo(index, info);
    return kResultOk;
}

tresult PLUGIN_API PlugController::getNoteExpressionStringByValue(int32 busIndex, int16 channel,
                                                                  NoteExpressionTypeID id, NoteExpressionValue value,
                                                                  String128 string) {
    if (!noteExpressionsOn(busIndex, channel) || !string) return kResultFalse;
    noteExpressionText(id, value, string);
    return kResultOk;
}

tresult PLUGIN_API PlugController::getNoteExpressionValueByString(int32 busIndex, int16 channel,
                                                                  NoteExpressionTypeID id, const TChar* string,
                                                                  NoteExpressionValue& value) {
    if (!noteExpressionsOn(busIndex, channel)) return kResultFalse;
    return noteExpressionValue(id, string, value) ? kResultOk : kResultFalse;
}

// --- units and program lists ----------------------------------------------------------

int32 PLUGIN_API PlugController::getUnitCount() {
    ensureParameters();
    return static_cast<int32>(m_units.size()) + 1;
}

tresult PLUGIN_API PlugController::getUnitInfo(int32 unitIndex, UnitInfo& info) {
    ensureParameters();
    if (unitIndex == 0) {
        info = UnitInfo{};
        info.id = kRootUnitId;
        info.parentUnitId = kNoParentUnitId;
        setTitle(info.name, "Root Unit");
        info.programListId = kNoProgramListId;
        return kResultOk;
    }
    auto found = m_units.find(unitIndex);
    if (unitIndex < 0 || found == m_units.end()) return kResultFalse;
    info = found->second;
    return kResultOk;
}

int32 PLUGIN_API PlugController::getProgramListCount() {
    return kProgramListCount;
}

tresult PLUGIN_API PlugController::getProgramListInfo(int32 listIndex, ProgramListInfo& info) {
    if (static_cast<uint32>(listIndex) >= static_cast<uint32>(kProgramListCount)) return kResultFalse;
    info = ProgramListInfo{};
    info.id = listIndex;
    setTitle(info.name, "ProgramList " + std::to_string(listIndex));
    info.programCount = kProgramsPerList;
    return kResultOk;
}

tresult PLUGIN_API PlugController::getProgramName(ProgramListID listId, int32 programIndex, String128 name) {
    if (static_cast<uint32>(listId) >= static_cast<uint32>(kProgramListCount) || !name) return kResultFalse;
    setTitle(name, "Program " + std::to_string(programIndex));
    return kResultOk;
}

tresult PLUGIN_API PlugController::getProgramInfo(ProgramListID, int32, CString, String128) {
    return kResultFalse;
}

tresult PLUGIN_API PlugController::hasProgramPitchNames(ProgramListID, int32) {
    return kResultFalse;
}

tresult PLUGIN_API PlugController::getProgramPitchName(ProgramListID, int32, int16, String128) {
    return kResultFalse;
}

UnitID PLUGIN_API PlugController::getSelectedUnit() {
    return kRootUnitId;
}

tresult PLUGIN_API PlugController::selectUnit(UnitID unitId) {
    return unitId == kRootUnitId ? kResultOk : kResultFalse;
}

tresult PLUGIN_API PlugController::getUnitByBus(MediaType, BusDirection, int32, int32, UnitID&) {
    return kResultFalse;
}

tresult PLUGIN_API PlugController::setUnitProgramData(int32, int32, IBStream*) {
    return kResultFalse;
}

} // namespace velkor
