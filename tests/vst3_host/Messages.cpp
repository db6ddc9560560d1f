// Host-made messages and attribute lists, the host application object, and
// the message channel between a plug-in's two components.
#include "Vst3TestHost.h"

#include <algorithm>
#include <cstring>

namespace vst3host {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {
// Counters of live lists and messages, raised in the constructors and lowered in the destructors,
// so tests can check that every host-made object was released. They are atomic because plug-ins
// may create and release these objects on any thread.
std::atomic<int> g_liveLists{0};
std::atomic<int> g_liveMessages{0};
} // namespace

// --- HostAttributeList -----------------------------------------------------------

HostAttributeList::HostAttributeList() { ++g_liveLists; }
HostAttributeList::~HostAttributeList() { --g_liveLists; }
int HostAttributeList::liveCount() { return g_liveLists.load(); }

// Answers only the concrete class iid. readAttributes uses this to recognise lists the host made,
// and its release balances the addRef here.
tresult PLUGIN_API HostAttributeList::queryInterface(const TUID iid, void** obj) {
    if (obj && iidEqual(iid, HostAttributeList::iid)) {
        addRef();
        *obj = this;
        return kResultOk;
    }
    return RefCounted::queryInterface(iid, obj);
}

tresult PLUGIN_API HostAttributeList::setInt(AttrID id, int64 value) {
    if (!id) return kInvalidArgument;
    // Setting an id again replaces the stored value whatever its previous type, so a later
    // getFloat on an id last set with setInt returns kResultFalse.
    m_values[id] = static_cast<int64_t>(value);
    return kResultOk;
}

tresult PLUGIN_API HostAttributeList::getInt(AttrID id, int64& value) {
    if (!id) return kInvalidArgument;
    auto it = m_values.find(id);
    // A type mismatch reports kResultFalse, the same as an absent id; int and float are never
    // converted into each other.
    if (it == m_values.end() || !std::holds_alternative<int64_t>(it->second)) return kResultFalse;
    value = std::get<int64_t>(it->second);
    return kResultOk;
}

tresult PLUGIN_API HostAttributeList::setFloat(AttrID id, double value) {
    if (!id) return kInvalidArgument;
    m_values[id] = value;
    return kResultOk;
}

tresult PLUGIN_API HostAttributeList::getFloat(AttrID id, double& value) {
    if (!id) return kInvalidArgument;
    auto it = m_values.find(id);
    if (it == m_values.end() || !std::holds_alternative<double>(it->second)) return kResultFalse;
    value = std::get<double>(it->second);
    return kResultOk;
}

tresult PLUGIN_API HostAttributeList::setString(AttrID id, const TChar* string) {
    if (!id || !string) return kInvalidArgument;
    // Stores its own copy up to the terminating zero, so the caller's buffer can go away after the
    // call.
    m_values[id] = std::u16string(string);
    return kResultOk;
}

tresult PLUGIN_API HostAttributeList::getString(AttrID id, TChar* string, uint32 sizeInBytes) {
    if (!id || !string) return kInvalidArgument;
    auto it = m_values.find(id);
    if (it == m_values.end() || !std::holds_alternative<std::u16string>(it->second)) return kResultFalse;
    // room counts whole TChar slots and an odd byte count rounds down. Example: sizeInBytes 9
    // gives room 4, so "hello" comes back as "hel" plus the terminator, still with kResultOk.
    const size_t room = sizeInBytes / sizeof(TChar);
    // A buffer smaller than one TChar cannot even hold the terminator, so nothing is written.
    if (room == 0) return kResultFalse;
    const std::u16string& text = std::get<std::u16string>(it->second);
    const size_t n = std::min(text.size(), room - 1);
    std::copy_n(text.data(), n, string);
    string[n] = 0;
    return kResultOk;
}

tresult PLUGIN_API HostAttributeList::setBinary(AttrID id, const void* data, uint32 sizeInBytes) {
    // A null pointer is accepted only with a zero size, which stores an empty vector.
    if (!id || (!data && sizeInBytes > 0)) return kInvalidArgument;
    const auto* bytes = static_cast<const uint8_t*>(data);
    m_values[id] = std::vector<uint8_t>(bytes, bytes + sizeInBytes);
    return kResultOk;
}

tresult PLUGIN_API HostAttributeList::getBinary(AttrID id, const void*& data, uint32& sizeInBytes) {
    if (!id) return kInvalidArgument;
    auto it = m_values.find(id);
    if (it == m_values.end() || !std::holds_alternative<std::vector<uint8_t>>(it->second)) return kResultFalse;
    const auto& bytes = std::get<std::vector<uint8_t>>(it->second);
    // The returned pointer aims into the stored vector and stays valid only until the id is set
    // again or the list is destroyed.
    data = bytes.data();
    sizeInBytes = static_cast<uint32>(bytes.size());
    return kResultOk;
}

// --- HostMessage -----------------------------------------------------------------

HostMessage::HostMessage() : m_attributes(owned(new HostAttributeList)) { ++g_liveMessages; }
HostMessage::~HostMessage() { --g_liveMessages; }
int HostMessage::liveCount() { return g_liveMessages.load(); }

void PLUGIN_API HostMessage::setMessageID(FIDString id) {
    // m_hasId keeps apart a null id and an empty string, which both leave m_id empty.
    m_hasId = id != nullptr;
    m_id = id ? id : "";
}

// Copies the values out of a message whose list is a HostAttributeList. It returns false with out
// emptied for a null message, a null list or a list the host did not make, and ConnectionProxy
// logs that as hostMade false.
bool readAttributes(IMessage* message, Attributes& out) {
    out.clear();
    if (!message) return false;
    IAttributeList* list = message->getAttributes();
    if (!list) return false;
    void* obj = nullptr;
    if (list->queryInterface(HostAttributeList::iid, &obj) != kResultOk || !obj) return false;
    auto* own = static_cast<HostAttributeList*>(obj);
    // The copy is taken before release, so the values survive the list being freed.
    out = own->values();
    own->release();
    return true;
}

// --- HostApplication -------------------------------------------------------------

HostApplication::HostApplication(std::thread::id mainThread) : m_mainThread(mainThread) {}
HostApplication::~HostApplication() = default;

void HostApplication::setRunLoop(RunLoop* loop) { m_runLoop = loop; }

tresult PLUGIN_API HostApplication::queryInterface(const TUID iid, void** obj) {
    // The run loop is offered only after setRunLoop has installed one; before that the query falls
    // through to the base class.
    if (obj && m_runLoop && iidEqual(iid, Linux::IRunLoop::iid)) {
        Linux::IRunLoop* loop = m_runLoop.get();
        loop->addRef();
        *obj = loop;
        return kResultOk;
    }
    return RefCounted::queryInterface(iid, obj);
}

tresult PLUGIN_API HostApplication::getName(String128 name) {
    ++m_getNameCalls;
    // Calls off the main thread are counted rather than refused, so tests can assert on threading
    // afterwards.
    if (!onMain()) ++m_offMain;
    if (!name) return kInvalidArgument;
    // String128 holds 128 TChar, so at most 127 characters are copied and the last slot keeps the
    // terminator.
    const size_t n = std::min<size_t>(m_name.size(), 127);
    std::copy_n(m_name.data(), n, name);
    name[n] = 0;
    return kResultOk;
}

tresult PLUGIN_API HostApplication::createInstance(TUID cid, TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    if (!onMain()) ++m_offMain;
    // Both the class id and the interface id must be the message iid; any other pairing returns
    // kResultFalse with *obj left null.
    if (iidEqual(cid, IMessage::iid) && iidEqual(iid, IMessage::iid)) {
        ++m_messages;
        *obj = static_cast<IMessage*>(new HostMessage);
        return kResultOk;
    }
    if (iidEqual(cid, IAttributeList::iid) && iidEqual(iid, IAttributeList::iid)) {
        ++m_lists;
        *obj = static_cast<IAttributeList*>(new HostAttributeList);
        return kResultOk;
    }
    return kResultFalse;
}

// --- MessageLog ------------------------------------------------------------------

void MessageLog::add(MessageRecord record) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_records.push_back(std::move(record));
}

std::vector<MessageRecord> MessageLog::records() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_records;
}

std::vector<MessageRecord> MessageLog::to(Side side) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<MessageRecord> out;
    for (const auto& r : m_records)
        if (r.to == side) out.push_back(r);
    return out;
}

size_t MessageLog::count(const std::string& id) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only delivered records count, so messages that were null, had no destination or arrived off
    // the main thread are left out; records() still shows them.
    return static_cast<size_t>(std::count_if(m_records.begin(), m_records.end(),
                                             [&](const MessageRecord& r) { return r.delivered && r.id == id; }));
}

void MessageLog::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_records.clear();
}

// --- ConnectionProxy -------------------------------------------------------------

ConnectionProxy::ConnectionProxy(std::thread::id mainThread, MessageLog& log, Side destinationSide)
    : m_mainThread(mainThread), m_log(log), m_side(destinationSide) {}

// The plug-in cannot connect or disconnect the proxy itself; the host wires the channel only
// through bind and unbind.
tresult PLUGIN_API ConnectionProxy::connect(IConnectionPoint*) { return kResultFalse; }
tresult PLUGIN_API ConnectionProxy::disconnect(IConnectionPoint*) { return kResultFalse; }

tresult ConnectionProxy::bind(IConnectionPoint* source, IConnectionPoint* destination) {
    // A proxy binds once. A second bind while bound returns kInvalidArgument and leaves the first
    // pair untouched.
    if (!source || !destination || m_source) return kInvalidArgument;
    // Both ends are stored before connect, because the plug-in may send a message from inside
    // connect and notify needs the destination at that moment.
    m_source = source;
    m_destination = destination;
    const tresult r = source->connect(this);
    if (r != kResultOk) {
        // Hosts keep a connection the plug-in refused out of the channel.
        m_source.reset();
        m_destination.reset();
    }
    return r;
}

tresult ConnectionProxy::unbind() {
    if (!m_source) return kResultFalse;
    // Moving the source out makes the proxy read as unbound before disconnect runs, and the local
    // keeps the source alive during the call.
    IPtr<IConnectionPoint> source = std::move(m_source);
    m_destination.reset();
    return source->disconnect(this);
}

tresult PLUGIN_API ConnectionProxy::notify(IMessage* message) {
    MessageRecord record;
    record.to = m_side;
    if (message) {
        FIDString id = message->getMessageID();
        record.id = id ? id : "";
        // Attributes are read before forwarding, so the record reflects the message as sent, not
        // as the receiver may have changed it.
        record.hostMade = readAttributes(message, record.attributes);
    }
    record.onMainThread = std::this_thread::get_id() == m_mainThread;
    // Hold the destination for the call: the receiver may disconnect.
    IPtr<IConnectionPoint> destination = m_destination;
    // A message arriving off the main thread is logged but not forwarded, and the sender gets
    // kResultFalse. For example, a notify from an audio thread shows up with delivered and
    // onMainThread both false.
    if (message && destination && record.onMainThread) {
        record.delivered = true;
        record.result = destination->notify(message);
    }
    const tresult result = record.delivered ? record.result : kResultFalse;
    m_log.add(std::move(record));
    return result;
}

} // namespace vst3host
