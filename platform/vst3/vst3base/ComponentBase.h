// Common base of the processor and controller components: host context,
// connection to the peer component and messages to it.
#pragma once

#include "vst3abi/IMessage.h"
#include "vst3abi/IPluginBase.h"
#include "vst3base/FObject.h"

namespace Steinberg::Vst {

class ComponentBase : public FObject, public IPluginBase, public IConnectionPoint {
public:
    // Message id and attribute of the text messages sent by sendTextMessage.
    static constexpr const char8* kTextMessageId = "TextMessage";
    static constexpr const char8* kTextAttribute = "Text";
    // Longest text (in UTF-16 code units) a text message carries.
    static constexpr int32 kMaxTextUnits = 1023;

    ComponentBase() = default;
    ~ComponentBase() override;

    // Keeps the context; refuses a second initialisation (kResultFalse).
    tresult PLUGIN_API initialize(FUnknown* context) override;
    // Drops the host context and the peer.
    tresult PLUGIN_API terminate() override;

    // Keeps other as the peer; kInvalidArgument for null, kResultFalse when
    // already connected.
    tresult PLUGIN_API connect(IConnectionPoint* other) override;
    // kResultOk when other is the peer (which is then dropped), else kResultFalse.
    tresult PLUGIN_API disconnect(IConnectionPoint* other) override;
    // Hands text messages to receiveText; kResultFalse for any other message.
    tresult PLUGIN_API notify(IMessage* message) override;

    VST3_QUERY_INTERFACES(FObject, IPluginBase, IConnectionPoint)
    VST3_REFCOUNT_METHODS(FObject)

    FUnknown* getHostContext() const { return m_hostContext; }
    IConnectionPoint* getPeer() const { return m_peerConnection; }

    // A new message from the host (IHostApplication::createInstance); the
    // caller releases it. Null when the host makes none.
    IMessage* allocateMessage() const;
    // Sends message to the peer; kResultFalse without peer or message.
    tresult sendMessage(IMessage* message) const;
    // Sends text (UTF-8) as a text message; kResultFalse when no message
    // could be made or there is no peer.
    tresult sendTextMessage(const char8* text) const;
    // Receives the text of a text message (UTF-8).
    virtual tresult receiveText(const char8* text);

protected:
    IPtr<FUnknown> m_hostContext;
    IPtr<IConnectionPoint> m_peerConnection;
};

} // namespace Steinberg::Vst
