// The component bases: buses, arrangements, set-up, interfaces and the text
// messages between connected components.
#include "LayerTestHost.h"

#include "vst3base/AudioEffect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace layertest;

namespace {

// Test component that records every text its receiveText hook is given, so a test can check what a
// connected peer delivered.
class Effect : public AudioEffect {
public:
    tresult receiveText(const char8* text) override
    {
        // Each call appends a copy, so the vector keeps arrival order and repeats; tests clear it
        // before each send they check.
        texts.emplace_back(text);
        return kResultOk;
    }
    std::vector<std::string> texts;
};

// One stereo output and a 16-channel event input, as instruments have.
IPtr<Effect> makeInstrument()
{
    // owned takes over the reference that new creates, so the effect is destroyed when the last
    // IPtr to it goes.
    IPtr<Effect> effect = owned(new Effect);
    // Added first, so it is audio output index 0, the only audio bus; there are no audio inputs.
    effect->addAudioOutput(u"Stereo Output", SpeakerArr::kStereo);
    effect->addEventInput(u"MIDI Input", 16);
    return effect;
}

// Builds the instrument layout and checks the bus queries on it: the count per media type and
// direction, the stored bus details, the refusal of out-of-range coordinates, activation, and the
// removal of all buses on terminate.
TEST(Component, ReportsItsBusesAndRefusesBadIndices)
{
    IPtr<Effect> effect = makeInstrument();
    IComponent* component = effect;
    // An unknown media type such as 7 yields a count of 0 rather than an error code.
    EXPECT_EQ(component->getBusCount(kAudio, kOutput), 1);
    EXPECT_EQ(component->getBusCount(kAudio, kInput), 0);
    EXPECT_EQ(component->getBusCount(kEvent, kInput), 1);
    EXPECT_EQ(component->getBusCount(7, kInput), 0);

    // Zero-initialised once and reused; each successful getBusInfo overwrites it.
    BusInfo info{};
    ASSERT_EQ(component->getBusInfo(kAudio, kOutput, 0, info), kResultTrue);
    EXPECT_EQ(info.mediaType, kAudio);
    EXPECT_EQ(info.direction, kOutput);
    EXPECT_EQ(info.channelCount, 2);
    EXPECT_EQ(std::u16string(info.name), u"Stereo Output");
    EXPECT_EQ(info.busType, kMain);
    EXPECT_EQ(info.flags, uint32(BusInfo::kDefaultActive));
    ASSERT_EQ(component->getBusInfo(kEvent, kInput, 0, info), kResultTrue);
    EXPECT_EQ(info.channelCount, 16);
    EXPECT_EQ(std::u16string(info.name), u"MIDI Input");

    // Each row is one invalid coordinate: an index past the single output, a negative index, an
    // audio input where none exists, direction 5, and media type 9.
    struct Bad {
        MediaType type;
        BusDirection dir;
        int32 index;
    };
    for (const Bad& bad : {Bad{kAudio, kOutput, 1}, Bad{kAudio, kOutput, -1}, Bad{kAudio, kInput, 0},
                           Bad{kEvent, 5, 0}, Bad{9, kInput, 0}}) {
        // Prints type/direction/index so a failing row can be told apart from the others.
        SCOPED_TRACE(testing::Message() << bad.type << "/" << bad.dir << "/" << bad.index);
        EXPECT_EQ(component->getBusInfo(bad.type, bad.dir, bad.index, info), kInvalidArgument);
        // activateBus rejects the same coordinates with the same kInvalidArgument as getBusInfo.
        EXPECT_EQ(component->activateBus(bad.type, bad.dir, bad.index, true), kInvalidArgument);
    }
    EXPECT_FALSE(effect->getAudioOutput(0)->isActive());
    EXPECT_EQ(component->activateBus(kAudio, kOutput, 0, true), kResultTrue);
    EXPECT_TRUE(effect->getAudioOutput(0)->isActive());

    // terminate removes the buses.
    EXPECT_EQ(component->terminate(), kResultOk);
    // After terminate the count is 0, so any bus pointers from getAudioOutput must not be used
    // after it.
    EXPECT_EQ(component->getBusCount(kAudio, kOutput), 0);
}

// getControllerClassId answers kResultFalse until setControllerClass has stored an id, then copies
// that id out.
TEST(Component, ControllerClassIdOnlyOnceSet)
{
    IPtr<Effect> effect = makeInstrument();
    TUID cid{};
    EXPECT_EQ(effect->getControllerClassId(cid), kResultFalse);
    const FUID controller(0x3B57678B, 0x49484734, 0xA76756FC, 0xF0F5EDA1);
    effect->setControllerClass(controller);
    ASSERT_EQ(effect->getControllerClassId(cid), kResultTrue);
    // An FUID compares directly against the raw TUID bytes it wrote.
    EXPECT_TRUE(controller == cid);
}

// Bus arrangements change only for buses that exist, and the processor takes 32-bit samples only.
TEST(AudioEffect, ArrangementsOnlyForExistingBusesAndOnly32Bit)
{
    IPtr<Effect> effect = makeInstrument();
    IAudioProcessor* processor = effect;
    SpeakerArrangement mono = SpeakerArr::kMono;
    SpeakerArrangement stereo = SpeakerArr::kStereo;

    // More inputs than buses: refused, nothing changed.
    EXPECT_EQ(processor->setBusArrangements(&stereo, 1, &mono, 1), kResultFalse);
    // The refused call above must leave the output at stereo; arr is reset so the read below
    // really sets it.
    SpeakerArrangement arr = 0;
    ASSERT_EQ(processor->getBusArrangement(kOutput, 0, arr), kResultTrue);
    EXPECT_EQ(arr, SpeakerArr::kStereo);

    // A null input array is accepted when its count is 0; one mono arrangement goes to the single
    // output.
    EXPECT_EQ(processor->setBusArrangements(nullptr, 0, &mono, 1), kResultTrue);
    ASSERT_EQ(processor->getBusArrangement(kOutput, 0, arr), kResultTrue);
    EXPECT_EQ(arr, SpeakerArr::kMono);
    BusInfo info{};
    // Changing the arrangement also changes the reported channel count, here from 2 to 1.
    effect->getBusInfo(kAudio, kOutput, 0, info);
    EXPECT_EQ(info.channelCount, 1);

    // A negative count and a null array with a positive count are argument errors, not plain
    // refusals.
    EXPECT_EQ(processor->setBusArrangements(nullptr, -1, &mono, 1), kInvalidArgument);
    EXPECT_EQ(processor->setBusArrangements(nullptr, 0, nullptr, 1), kInvalidArgument);
    // No audio input bus exists, and output index 1 is past the only output.
    EXPECT_EQ(processor->getBusArrangement(kInput, 0, arr), kInvalidArgument);
    EXPECT_EQ(processor->getBusArrangement(kOutput, 1, arr), kInvalidArgument);

    EXPECT_EQ(processor->canProcessSampleSize(kSample32), kResultTrue);
    EXPECT_EQ(processor->canProcessSampleSize(kSample64), kResultFalse);
    // Fields in order: process mode, sample size, maximum block size and sample rate; only the
    // sample size decides the answer here.
    ProcessSetup setup{kRealtime, kSample64, 512, 48000.0};
    EXPECT_EQ(processor->setupProcessing(setup), kResultFalse);
    setup.symbolicSampleSize = kSample32;
    EXPECT_EQ(processor->setupProcessing(setup), kResultOk);
}

// Every supported interface id must give kResultOk and add one reference, and where an expected
// pointer is given it must be the address of that exact base subobject.
TEST(AudioEffect, AnswersEachInterfaceAsTheSameObject)
{
    IPtr<Effect> effect = makeInstrument();
    IAudioProcessor* processor = effect;
    // expected is the correctly adjusted base pointer, or null where only success and the
    // reference count are checked.
    struct Row {
        const char* name;
        const int8* iid;
        void* expected;
    };
    // FUnknown is reached through FObject so the cast picks one base unambiguously; IPluginBase
    // has no single expected address.
    const Row rows[] = {
        {"FUnknown", FUnknown::iid, static_cast<FUnknown*>(static_cast<FObject*>(effect.get()))},
        {"IPluginBase", IPluginBase::iid, nullptr},
        {"IComponent", IComponent::iid, static_cast<IComponent*>(effect.get())},
        {"IAudioProcessor", IAudioProcessor::iid, static_cast<IAudioProcessor*>(effect.get())},
        {"IProcessContextRequirements", IProcessContextRequirements::iid,
         static_cast<IProcessContextRequirements*>(effect.get())},
        {"IConnectionPoint", IConnectionPoint::iid, static_cast<IConnectionPoint*>(effect.get())},
    };
    // Baseline count; each successful query below must raise it by exactly one before the matching
    // release.
    const uint32 refs = effect->getRefCount();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        void* obj = nullptr;
        ASSERT_EQ(processor->queryInterface(row.iid, &obj), kResultOk);
        if (row.expected) {
            EXPECT_EQ(obj, row.expected);
        }
        EXPECT_EQ(effect->getRefCount(), refs + 1);
        // Releasing through FUnknown undoes the query's addRef, so the next row starts from the
        // baseline again.
        static_cast<FUnknown*>(obj)->release();
    }
    void* obj = nullptr;
    // A null output slot is an argument error, and an unsupported id answers kNoInterface; neither
    // adds a reference.
    EXPECT_EQ(processor->queryInterface(IAudioProcessor::iid, nullptr), kInvalidArgument);
    EXPECT_EQ(processor->queryInterface(IMessage::iid, &obj), kNoInterface);
    EXPECT_EQ(effect->getRefCount(), refs);

    // Both IPluginBase paths reach the same initialisation.
    IPtr<HostApplication> host = owned(new HostApplication);
    // FUnknownPtr queries processor for IPluginBase and holds the reference it gets until it goes
    // out of scope.
    FUnknownPtr<IPluginBase> base(processor);
    ASSERT_TRUE(base);
    EXPECT_EQ(base->initialize(host), kResultOk);
    // The second initialize, through IComponent, fails because the first already set the shared
    // state; this shows both paths reach one object.
    EXPECT_EQ(static_cast<IComponent*>(effect.get())->initialize(host), kResultFalse);
    EXPECT_EQ(effect->getHostContext(), static_cast<FUnknown*>(host.get()));
}

TEST(AudioEffect, ProcessContextRequirementsAnswerTheChosenFlags)
{
    // The constructor chains the need calls on the requirements builder; the getter must answer
    // the OR of exactly those three flags.
    class Needy : public AudioEffect {
    public:
        Needy() { m_processContextRequirements.needSystemTime().needTempo().needTransportState(); }
    };
    IPtr<Needy> effect = owned(new Needy);
    // Queried from the IAudioProcessor base, not from the effect pointer itself.
    FUnknownPtr<IProcessContextRequirements> requirements(static_cast<IAudioProcessor*>(effect.get()));
    ASSERT_TRUE(requirements);
    EXPECT_EQ(requirements->getProcessContextRequirements(),
              uint32(IProcessContextRequirements::kNeedSystemTime | IProcessContextRequirements::kNeedTempo |
                     IProcessContextRequirements::kNeedTransportState));
}

// Fixture of two instruments initialised with the same host and connected in both directions, so
// either one can send to the other.
class ConnectedPair : public testing::Test {
protected:
    void SetUp() override
    {
        // Initialise before connecting: messages are allocated through the host context (see the
        // BareContext test).
        for (Effect* e : {a.get(), b.get()})
            ASSERT_EQ(e->initialize(host), kResultOk);
        // connect is one-way, so each side must be told about the other.
        ASSERT_EQ(a->connect(b), kResultOk);
        ASSERT_EQ(b->connect(a), kResultOk);
    }
    // The peers hold each other until terminated.
    void TearDown() override
    {
        // terminate clears each side's peer; tests that already disconnected or terminated a side
        // call it again here and ignore the result.
        a->terminate();
        b->terminate();
    }
    // Members are initialised in declaration order, so the host exists before either effect.
    IPtr<HostApplication> host = owned(new HostApplication);
    IPtr<Effect> a = makeInstrument();
    IPtr<Effect> b = makeInstrument();
};

TEST_F(ConnectedPair, TextMessagesReachThePeersReceiveText)
{
    // Covers a plain name, the empty string and a multibyte UTF-8 text; each must arrive exactly
    // once and byte for byte.
    for (const char* text : {"SostraController", "", "d\xC3\xA9j\xC3\xA0 \xF0\x9F\x8E\xB9"}) {
        SCOPED_TRACE(text);
        b->texts.clear();
        EXPECT_EQ(a->sendTextMessage(text), kResultOk);
        ASSERT_EQ(b->texts.size(), 1u);
        EXPECT_EQ(b->texts[0], text);
    }
    // Longer texts arrive cut to the message limit.
    const std::string longText(3000, 'x');
    b->texts.clear();
    // The result is not checked; only the delivered length matters here.
    a->sendTextMessage(longText.c_str());
    ASSERT_EQ(b->texts.size(), 1u);
    // The text is single-byte ASCII, so the delivered string length equals the limit
    // kMaxTextUnits.
    EXPECT_EQ(b->texts[0].size(), size_t(ComponentBase::kMaxTextUnits));
}

TEST_F(ConnectedPair, OtherMessagesAreNotTexts)
{
    // allocateMessage goes through the host's createInstance; owned adopts the reference the new
    // message comes with.
    IPtr<IMessage> message = owned(a->allocateMessage());
    ASSERT_TRUE(message);
    message->setMessageID("SostraHandle");
    message->getAttributes()->setInt("No", 42);
    EXPECT_EQ(a->sendMessage(message), kResultFalse);  // b's notify: not a text message
    // Since the id did not match, b's receiveText was never called.
    EXPECT_TRUE(b->texts.empty());
    message->setMessageID(ComponentBase::kTextMessageId);  // a text message without its text
    EXPECT_EQ(b->notify(message), kResultFalse);
    // notify rejects a null message as an argument error, while sendMessage with null only answers
    // kResultFalse.
    EXPECT_EQ(b->notify(nullptr), kInvalidArgument);
    EXPECT_EQ(a->sendMessage(nullptr), kResultFalse);
}

TEST_F(ConnectedPair, ConnectionRules)
{
    EXPECT_EQ(a->connect(b), kResultFalse);  // already connected
    // A null peer is an argument error; disconnecting from an object that is not the peer, here a
    // itself, is a plain refusal.
    EXPECT_EQ(a->connect(nullptr), kInvalidArgument);
    EXPECT_EQ(a->disconnect(a), kResultFalse);
    EXPECT_EQ(a->disconnect(b), kResultOk);
    EXPECT_EQ(a->getPeer(), nullptr);
    // Without a peer nothing can be sent, and a second disconnect is refused.
    EXPECT_EQ(a->sendTextMessage("lost"), kResultFalse);
    EXPECT_EQ(a->disconnect(b), kResultFalse);

    // terminate forgets the peer and the host context.
    EXPECT_EQ(b->terminate(), kResultOk);
    EXPECT_EQ(b->getPeer(), nullptr);
    EXPECT_EQ(b->getHostContext(), nullptr);
    // With the host context gone, no message can be allocated.
    EXPECT_EQ(b->allocateMessage(), nullptr);
}

// A context that is not an IHostApplication is accepted by initialize, but then no message can be
// made, so text sends fail before reaching the peer.
TEST(ComponentBase, NoMessagesWithoutAHostApplication)
{
    IPtr<BareContext> context = owned(new BareContext);
    IPtr<Effect> a = makeInstrument();
    IPtr<Effect> b = makeInstrument();
    ASSERT_EQ(a->initialize(context), kResultOk);
    // One-way connection; the result is not checked because sending fails anyway.
    a->connect(b);
    EXPECT_EQ(a->allocateMessage(), nullptr);
    EXPECT_EQ(a->sendTextMessage("x"), kResultFalse);
    EXPECT_TRUE(b->texts.empty());
    // terminate drops the peer reference taken by connect.
    a->terminate();
}

} // namespace
