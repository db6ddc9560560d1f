/*
 * Shared base of the processor and controller. It keeps the host context from initialize and a
 * single peer connection from connect, and it exchanges text messages with that peer. Outgoing
 * text is converted to UTF-16, set as an attribute of a message the host creates, and passed to
 * the peer's notify. Incoming messages with the text id are converted back to UTF-8 and handed to
 * the virtual receiveText. Sending needs both the host context, to allocate the message, and the
 * peer, to deliver it.
 */
#include "vst3base/ComponentBase.h"

#include "vst3abi/IHostApplication.h"
#include "vst3base/StringConvert.h"

#include <cstring>

namespace Steinberg::Vst {

ComponentBase::~ComponentBase() = default;

tresult PLUGIN_API ComponentBase::initialize(FUnknown* context)
{
    // A second initialize without terminate in between is refused and keeps the first context.
    if (m_hostContext)
        return kResultFalse;
    m_hostContext = context;
    return kResultOk;
}

tresult PLUGIN_API ComponentBase::terminate()
{
    m_peerConnection = nullptr;
    m_hostContext = nullptr;
    return kResultOk;
}

tresult PLUGIN_API ComponentBase::connect(IConnectionPoint* other)
{
    if (!other)
        return kInvalidArgument;
    // A second peer is refused until disconnect or terminate drops the first one.
    if (m_peerConnection)
        return kResultFalse;
    m_peerConnection = other;
    return kResultOk;
}

tresult PLUGIN_API ComponentBase::disconnect(IConnectionPoint* other)
{
    if (m_peerConnection && other == m_peerConnection.get()) {
        m_peerConnection = nullptr;
        return kResultOk;
    }
    return kResultFalse;
}

tresult PLUGIN_API ComponentBase::notify(IMessage* message)
{
    if (!message)
        return kInvalidArgument;
    const char8* id = message->getMessageID();
    if (!id || std::strcmp(id, kTextMessageId) != 0)
        return kResultFalse;
    IAttributeList* attributes = message->getAttributes();
    if (!attributes)
        return kResultFalse;
    // One extra unit holds the terminator, and the size is passed in bytes, as getString takes it.
    TChar text[kMaxTextUnits + 1] = {};
    if (attributes->getString(kTextAttribute, text, sizeof(text)) != kResultOk)
        return kResultFalse;
    // Terminates the text even when the attribute filled the whole buffer.
    text[kMaxTextUnits] = 0;
    const std::string utf8 = StringConvert::convert(text);
    return receiveText(utf8.c_str());
}

IMessage* ComponentBase::allocateMessage() const
{
    // Null when there is no host context or the context does not expose IHostApplication.
    FUnknownPtr<IHostApplication> host(m_hostContext);
    if (!host)
        return nullptr;
    TUID iid;
    // The message interface id serves as both the class id and the interface id of the instance
    // requested.
    std::memcpy(iid, IMessage::iid, sizeof(TUID));
    void* obj = nullptr;
    if (host->createInstance(iid, iid, &obj) != kResultOk)
        return nullptr;
    return static_cast<IMessage*>(obj);
}

tresult ComponentBase::sendMessage(IMessage* message) const
{
    if (!message || !m_peerConnection)
        return kResultFalse;
    return m_peerConnection->notify(message);
}

tresult ComponentBase::sendTextMessage(const char8* text) const
{
    // owned adopts the reference that createInstance returned, so the message is released when
    // this method returns.
    IPtr<IMessage> message = owned(allocateMessage());
    if (!message)
        return kResultFalse;
    message->setMessageID(kTextMessageId);
    TChar wide[kMaxTextUnits + 1];
    // A null text is sent as an empty string. The buffer holds kMaxTextUnits units plus a
    // terminator.
    StringConvert::convert(text ? text : "", wide, kMaxTextUnits + 1);
    IAttributeList* attributes = message->getAttributes();
    if (!attributes || attributes->setString(kTextAttribute, wide) != kResultOk)
        return kResultFalse;
    return sendMessage(message);
}

// The default ignores the text and reports success, so notify answers kResultOk for every
// well-formed text message.
tresult ComponentBase::receiveText(const char8*)
{
    return kResultOk;
}

} // namespace Steinberg::Vst
