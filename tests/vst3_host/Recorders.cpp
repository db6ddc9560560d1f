// The recording component handler and plug frame of the test host.
#include "Vst3TestHost.h"

#include <algorithm>
#include <cstdio>

namespace vst3host {

using namespace Steinberg;
using namespace Steinberg::Vst;

// --- ComponentHandler ------------------------------------------------------------

ComponentHandler::ComponentHandler(std::thread::id mainThread) : m_mainThread(mainThread) {}

tresult PLUGIN_API ComponentHandler::queryInterface(const TUID iid, void** obj) {
    // With m_offers2 off, IComponentHandler2 is hidden even though startGroupEdit and
    // finishGroupEdit are implemented; the query returns kNoInterface with *obj nulled.
    if (!m_offers2 && iidEqual(iid, IComponentHandler2::iid)) {
        if (obj) *obj = nullptr;
        return kNoInterface;
    }
    return RefCounted::queryInterface(iid, obj);
}

// The calling thread is read before locking. Every handler call is stored, and the plug-in always
// gets kResultOk.
tresult ComponentHandler::record(HandlerCall call) {
    call.onMainThread = std::this_thread::get_id() == m_mainThread;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(std::move(call));
    return kResultOk;
}

namespace {
HandlerCall makeCall(HandlerCall::Kind kind, ParamID id = 0, double value = 0.0, int32 flags = 0,
                     std::string text = {}) {
    HandlerCall call;
    call.kind = kind;
    call.id = id;
    call.value = value;
    call.flags = flags;
    call.text = std::move(text);
    return call;
}
} // namespace

tresult PLUGIN_API ComponentHandler::beginEdit(ParamID id) { return record(makeCall(HandlerCall::BeginEdit, id)); }

tresult PLUGIN_API ComponentHandler::performEdit(ParamID id, ParamValue value) {
    return record(makeCall(HandlerCall::PerformEdit, id, value));
}

tresult PLUGIN_API ComponentHandler::endEdit(ParamID id) { return record(makeCall(HandlerCall::EndEdit, id)); }

tresult PLUGIN_API ComponentHandler::restartComponent(int32 flags) {
    return record(makeCall(HandlerCall::RestartComponent, 0, 0.0, flags));
}

tresult PLUGIN_API ComponentHandler::setDirty(TBool state) {
    // The dirty state is stored in flags as 0 or 1.
    return record(makeCall(HandlerCall::SetDirty, 0, 0.0, state ? 1 : 0));
}

tresult PLUGIN_API ComponentHandler::requestOpenEditor(FIDString name) {
    // A null editor name is recorded as empty text.
    return record(makeCall(HandlerCall::RequestOpenEditor, 0, 0.0, 0, name ? name : ""));
}

tresult PLUGIN_API ComponentHandler::startGroupEdit() { return record(makeCall(HandlerCall::StartGroupEdit)); }
tresult PLUGIN_API ComponentHandler::finishGroupEdit() { return record(makeCall(HandlerCall::FinishGroupEdit)); }

std::vector<HandlerCall> ComponentHandler::calls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

// Works on the snapshot from calls(), so the lock is not held while formatting. snprintf cuts each
// line to 95 characters.
std::vector<std::string> ComponentHandler::lines() const {
    std::vector<std::string> out;
    char text[96];
    for (const HandlerCall& c : calls()) {
        switch (c.kind) {
        case HandlerCall::BeginEdit: std::snprintf(text, sizeof text, "beginEdit %u", c.id); break;
        case HandlerCall::PerformEdit: std::snprintf(text, sizeof text, "performEdit %u %g", c.id, c.value); break;
        case HandlerCall::EndEdit: std::snprintf(text, sizeof text, "endEdit %u", c.id); break;
        // Flags print in hex; for example, flags 1 gives "restartComponent 0x1".
        case HandlerCall::RestartComponent: std::snprintf(text, sizeof text, "restartComponent 0x%X", c.flags); break;
        case HandlerCall::SetDirty: std::snprintf(text, sizeof text, "setDirty %d", c.flags); break;
        case HandlerCall::RequestOpenEditor: std::snprintf(text, sizeof text, "requestOpenEditor %s", c.text.c_str()); break;
        case HandlerCall::StartGroupEdit: std::snprintf(text, sizeof text, "startGroupEdit"); break;
        case HandlerCall::FinishGroupEdit: std::snprintf(text, sizeof text, "finishGroupEdit"); break;
        }
        out.emplace_back(text);
    }
    return out;
}

size_t ComponentHandler::count(HandlerCall::Kind kind) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<size_t>(
        std::count_if(m_calls.begin(), m_calls.end(), [kind](const HandlerCall& c) { return c.kind == kind; }));
}

size_t ComponentHandler::size() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls.size();
}

size_t ComponentHandler::offMainThreadCalls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<size_t>(
        std::count_if(m_calls.begin(), m_calls.end(), [](const HandlerCall& c) { return !c.onMainThread; }));
}

void ComponentHandler::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.clear();
}

// --- PlugFrame -------------------------------------------------------------------

PlugFrame::PlugFrame(std::thread::id mainThread, RunLoop* runLoop) : m_mainThread(mainThread), m_runLoop(runLoop) {
    // The frame holds its own reference to the run loop for its lifetime and releases it in the
    // destructor.
    if (m_runLoop) m_runLoop->addRef();
}

PlugFrame::~PlugFrame() {
    if (m_runLoop) m_runLoop->release();
}

tresult PLUGIN_API PlugFrame::queryInterface(const TUID iid, void** obj) {
    if (obj && iidEqual(iid, Linux::IRunLoop::iid)) {
        // Clearing m_offersRunLoop withholds the run loop; the query then fails instead of falling
        // through to the base class.
        if (!m_offersRunLoop || !m_runLoop) {
            *obj = nullptr;
            return kNoInterface;
        }
        Linux::IRunLoop* loop = m_runLoop;
        loop->addRef();
        *obj = loop;
        return kResultOk;
    }
    return RefCounted::queryInterface(iid, obj);
}

tresult PLUGIN_API PlugFrame::resizeView(IPlugView* view, ViewRect* newSize) {
    if (!view || !newSize) return kInvalidArgument;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The call is recorded under the lock, but onSize runs after the lock is dropped, so a
        // plug-in that calls resizeView again from onSize does not deadlock.
        m_resizes.push_back({view, *newSize, std::this_thread::get_id() == m_mainThread});
    }
    // The result of onSize is ignored; the frame returns kResultOk whenever both arguments are
    // present.
    if (m_callsOnSize) view->onSize(newSize);
    return kResultOk;
}

std::vector<ResizeCall> PlugFrame::resizes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_resizes;
}

void PlugFrame::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_resizes.clear();
}

} // namespace vst3host
