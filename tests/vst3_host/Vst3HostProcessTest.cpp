// Process calls: bus set-up, the process record, parameter changes, events,
// and the memory stream.
#include "HostFixtureAccess.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

// Allocation counter for the process call (the host must not allocate there).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
// Replacing the global operator new affects the whole test binary; allocations are counted only
// while g_counting is set.
std::atomic<bool> g_counting{false};
std::atomic<int> g_allocations{0};
} // namespace

void* operator new(std::size_t size) {
    if (g_counting) ++g_allocations;
    // A zero-size request asks malloc for one byte so a usable pointer comes back; failure throws
    // bad_alloc as the standard new does.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace vst3host::selftest {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

// plugin is initialised from host in declaration order, so the instance exists before SetUp loads
// the module and sets it up.
class Vst3HostProcess : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fixture.ok());
        ASSERT_TRUE(host.load(kFixtureBundle)) << host.error();
        ASSERT_TRUE(plugin.setUp(kFixtureProcessor));
    }
    FixtureModule fixture;
    TestHost host;
    PluginInstance& plugin = host.createInstance();
};

TEST_F(Vst3HostProcess, StartProcessingSetsUpAndActivatesDefaultBuses) {
    // Each of the four start steps is reported separately, and the fixture confirms the rate,
    // block size and mode it received.
    const StartResults r = plugin.startProcessing({48000.0, 256, kOffline});
    EXPECT_EQ(kResultOk, r.busArrangements);
    EXPECT_EQ(kResultOk, r.setupProcessing);
    EXPECT_EQ(kResultOk, r.setActive);
    EXPECT_EQ(kResultOk, r.setProcessing);
    EXPECT_TRUE(plugin.processing());
    EXPECT_EQ(48000.0, fixture->setupRate);
    EXPECT_EQ(256, fixture->setupBlock);
    EXPECT_EQ(kOffline, fixture->setupMode);
    // Two buses are activated: the audio output and the event input.
    EXPECT_EQ(2, fixture->activatedBuses);  // audio output and event input
}

TEST_F(Vst3HostProcess, ProcessHandsOverFramesParametersEventsAndContextWithoutAllocating) {
    plugin.startProcessing();
    ProcessBlock block(64);
    // Channel 1 is filled with 9 and left untouched by the plug-in, which shows that fill values
    // survive the process call.
    block.fillOutputs(9.0f);
    // Parameter 12 gets points at offsets 0, 10 and 20, the last with value 0.75, and parameter 13
    // gets a single point at offset 5.
    ParamValueQueue& queue = block.parameters().add(12, 0, 0.1);
    queue.append(10, 0.5);
    queue.append(20, 0.75);
    block.parameters().add(13, 5, 1.0);
    block.events().add(noteOn(3, 64, 0.8f, 7));
    block.events().add(noteOff(9, 64, 0.0f, 7));
    block.context().tempo = 133.0;
    block.context().state = ProcessContext::kTempoValid;

    // Counting covers only the process call, so any allocation inside it fails the test.
    g_allocations = 0;
    g_counting = true;
    const tresult r = plugin.process(block);
    g_counting = false;
    EXPECT_EQ(kResultOk, r);
    EXPECT_EQ(0, g_allocations.load());

    const float* left = block.output(0, 0);
    // left[0] follows the frame count (64 here, 6 in the next block), and left[4] carries the
    // tempo, which becomes -1 once the context is absent.
    EXPECT_EQ(64.0f, left[0]);
    EXPECT_EQ(2.0f, left[1]);
    EXPECT_EQ(2.0f, left[2]);
    EXPECT_EQ(0.75f, left[3]);  // last point of the first queue
    EXPECT_EQ(133.0f, left[4]);
    EXPECT_EQ(64.0f, left[5]);
    EXPECT_EQ(9.0f, block.output(0, 1)[0]);

    // What the plug-in added on the output side.
    ASSERT_EQ(1, block.outputParameters().count());
    // The plug-in wrote one output queue, for parameter 77 with a point at offset 3, and one
    // note-off event.
    EXPECT_EQ(77u, block.outputParameters().queue(0).getParameterId());
    EXPECT_EQ(3, block.outputParameters().queue(0).point(0).offset);
    EXPECT_EQ(0.25, block.outputParameters().queue(0).point(0).value);
    ASSERT_EQ(1, block.outputEvents().count());
    EXPECT_EQ(61, block.outputEvents().at(0).noteOff.pitch);

    // Next block: no context, queues cleared, 0 frames.
    block.clearQueues();
    block.setContextPresent(false);
    block.setFrames(6);
    plugin.process(block);
    EXPECT_EQ(6.0f, left[0]);
    EXPECT_EQ(0.0f, left[1]);
    EXPECT_EQ(-1.0f, left[4]);
    EXPECT_EQ(1, block.outputParameters().count());  // added again after clearing
}

TEST_F(Vst3HostProcess, BusRecordsCanBeBentAndRestored) {
    // This block has output buses of 2 and 1 channels and one input bus of 2 channels, 16 frames
    // each.
    ProcessBlock block(16, {2, 1}, {2});
    EXPECT_EQ(2, block.data().numOutputs);
    EXPECT_EQ(1, block.data().numInputs);
    EXPECT_EQ(block.output(1, 0), block.data().outputs[1].channelBuffers32[0]);
    EXPECT_EQ(block.input(0, 1), block.data().inputs[0].channelBuffers32[1]);

    // The output record is bent by removing a buffer pointer, a channel and the bus count and by
    // setting silence flags. restoreBuses puts back the counts and pointers and clears the flags.
    block.outputBus(0).channelBuffers32[1] = nullptr;
    block.outputBus(0).numChannels = 1;
    block.outputBus(0).silenceFlags = 3;
    block.setOutputBusCount(0);
    block.restoreBuses();
    EXPECT_EQ(2, block.data().numOutputs);
    EXPECT_EQ(2, block.outputBus(0).numChannels);
    EXPECT_EQ(0u, block.outputBus(0).silenceFlags);
    EXPECT_EQ(block.output(0, 1), block.outputBus(0).channelBuffers32[1]);

    block.fillOutputs(0.5f);
    // outputsAre checks only the first n frames of every output channel, so a change at frame 15
    // fails 16 frames but passes 15.
    EXPECT_TRUE(block.outputsAre(0.5f, 16));
    block.output(1, 0)[15] = 0.0f;
    EXPECT_FALSE(block.outputsAre(0.5f, 16));
    EXPECT_TRUE(block.outputsAre(0.5f, 15));
}

TEST(Vst3HostQueues, ParameterQueuesAndEventListsFollowTheInterfaceRules) {
    // There is room for two queues; a third id is refused with null, and out-of-range indexes
    // return null.
    ParameterChanges changes(2);
    int32 index = -1;
    IParamValueQueue* a = changes.addParameterData(5, index);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(0, index);
    EXPECT_EQ(a, changes.addParameterData(5, index));  // same id, same queue
    ASSERT_NE(nullptr, changes.addParameterData(6, index));
    EXPECT_EQ(1, index);
    EXPECT_EQ(nullptr, changes.addParameterData(7, index));  // full
    EXPECT_EQ(nullptr, changes.getParameterData(2));
    EXPECT_EQ(nullptr, changes.getParameterData(-1));

    // addPoint keeps offset order and replaces a point at the same offset.
    const std::pair<int32, double> added[] = {{10, 0.1}, {2, 0.2}, {10, 0.3}, {5, 0.4}};
    for (auto [offset, value] : added) a->addPoint(offset, value, index);
    ASSERT_EQ(3, a->getPointCount());
    int32 offset = 0;
    ParamValue value = 0;
    const std::pair<int32, double> expected[] = {{2, 0.2}, {5, 0.4}, {10, 0.3}};
    for (int32 i = 0; i < 3; ++i) {
        ASSERT_EQ(kResultOk, a->getPoint(i, offset, value));
        EXPECT_EQ(expected[i].first, offset);
        EXPECT_EQ(expected[i].second, value);
    }
    EXPECT_EQ(kResultFalse, a->getPoint(3, offset, value));
    // An unreadable queue answers kResultFalse even for an index that holds a point.
    changes.find(5)->setUnreadable(true);
    EXPECT_EQ(kResultFalse, a->getPoint(0, offset, value));
    changes.clear();
    EXPECT_EQ(0, changes.getParameterCount());

    // With a capacity of two, the third addEvent fails, and indexes outside 0..1 give
    // kInvalidArgument.
    EventList events(2);
    Event e = noteOn(0, 60, 1.0f);
    EXPECT_EQ(kResultOk, events.addEvent(e));
    EXPECT_EQ(kResultOk, events.addEvent(e));
    EXPECT_EQ(kResultFalse, events.addEvent(e));
    EXPECT_EQ(kInvalidArgument, events.getEvent(2, e));
    EXPECT_EQ(kInvalidArgument, events.getEvent(-1, e));
    // Only the stack object's own reference is left, so the list was never retained.
    EXPECT_EQ(1, events.refCount());  // nothing kept a reference
}

TEST(Vst3HostStream, ReadWriteSeekAndTellBehaveLikeAHostStream) {
    MemoryStream s;
    char data[] = "abcdefgh";
    int32 n = -1;
    // Seeking to 3 before the end of 8 bytes gives 5; the read that follows returns the last 3,
    // and a further read returns 0 with kResultOk.
    EXPECT_EQ(kResultOk, s.write(data, 8, &n));
    EXPECT_EQ(8, n);
    int64 pos = -1;
    EXPECT_EQ(kResultOk, s.seek(-3, IBStream::kIBSeekEnd, &pos));
    EXPECT_EQ(5, pos);
    char out[8] = {};
    EXPECT_EQ(kResultOk, s.read(out, 8, &n));
    EXPECT_EQ(3, n);  // short read at the end
    EXPECT_EQ(std::string("fgh"), std::string(out, 3));
    EXPECT_EQ(kResultOk, s.read(out, 8, &n));
    EXPECT_EQ(0, n);
    // A negative absolute seek is refused and leaves the position at 8.
    EXPECT_EQ(kInvalidArgument, s.seek(-1, IBStream::kIBSeekSet, &pos));
    EXPECT_EQ(kResultOk, s.tell(&pos));
    EXPECT_EQ(8, pos);
    // Seeking 2 past the end and writing one byte fills the gap with two zero bytes, for 11 bytes
    // in all.
    EXPECT_EQ(kResultOk, s.seek(2, IBStream::kIBSeekCur, nullptr));  // past the end
    EXPECT_EQ(kResultOk, s.write(data, 1, &n));
    EXPECT_EQ(std::string("abcdefgh\0\0a", 11), s.text());

    // Chunked reads and writes, and a capacity.
    MemoryStream chunked(std::string_view("0123456789"));
    // The read chunk caps one read at 4 bytes. At the end (10 bytes) with capacity 12 and write
    // chunk 3, only 2 bytes fit, and a write with no room returns kResultFalse.
    chunked.setReadChunk(4);
    EXPECT_EQ(kResultOk, chunked.read(out, 8, &n));
    EXPECT_EQ(4, n);
    chunked.setCapacity(12);
    chunked.setWriteChunk(3);
    chunked.seek(0, IBStream::kIBSeekEnd, nullptr);
    EXPECT_EQ(kResultOk, chunked.write(data, 8, &n));
    EXPECT_EQ(2, n);  // chunk of 3, cut by the capacity
    EXPECT_EQ(kResultFalse, chunked.write(data, 8, &n));
    EXPECT_EQ(0, n);
    EXPECT_EQ("0123456789ab", chunked.text());
    // Truncating below the position of 12 moves the position to the new end, 5.
    chunked.truncate(5);
    EXPECT_EQ(5, chunked.position());
    EXPECT_EQ("01234", chunked.text());

    // A tail past the bytes held: counted by a seek to the end; read as
    // zeros when readable, else the reads end at the bytes held.
    for (const bool readable : {true, false}) {
        SCOPED_TRACE(readable);
        MemoryStream tailed(std::string_view("xyz"));
        // The tail puts the end past the int32 range. Reading 6 bytes from offset 1 gives 2 held
        // bytes plus 4 zeros when readable, or 2 bytes otherwise. The held bytes stay at 3.
        tailed.setTail(int64(1) << 32, readable);
        EXPECT_EQ(kResultOk, tailed.seek(0, IBStream::kIBSeekEnd, &pos));
        EXPECT_EQ((int64(1) << 32) + 3, pos);
        EXPECT_EQ(kResultOk, tailed.seek(1, IBStream::kIBSeekSet, nullptr));
        std::memset(out, 0x55, sizeof out);
        EXPECT_EQ(kResultOk, tailed.read(out, 6, &n));
        EXPECT_EQ(readable ? 6 : 2, n);
        EXPECT_EQ(readable ? std::string("yz\0\0\0\0", 6) : std::string("yz"), std::string(out, size_t(n)));
        EXPECT_EQ(n, tailed.bytesRead());
        EXPECT_EQ(3u, tailed.bytes().size());
    }
}

TEST_F(Vst3HostProcess, StateTravelsThroughChunkedStreamsAndFailsOnAFullOne) {
    MemoryStream chunked;
    chunked.setWriteChunk(7);
    EXPECT_EQ(kResultOk, plugin.component()->getState(&chunked));
    EXPECT_EQ(1000u, chunked.bytes().size());
    // 1000 bytes in chunks of 7 need 143 calls: 142 full chunks make 994 bytes, plus a last call
    // of 6.
    EXPECT_EQ(143, chunked.writeCalls());
    EXPECT_EQ("FIXSTATE", chunked.text().substr(0, 8));

    // The same stream is rewound and read back in 5-byte chunks, and the controller still receives
    // all 1000 bytes.
    chunked.rewind();
    chunked.setReadChunk(5);
    EXPECT_EQ(kResultOk, plugin.controller()->setComponentState(&chunked));
    EXPECT_EQ(1000, fixture->stateBytes);

    MemoryStream full;
    // With only 500 bytes of room getState fails, exactly 500 bytes stay written, and a reference
    // count of 1 shows the plug-in kept no reference to the stream.
    full.setCapacity(500);
    EXPECT_EQ(kResultFalse, plugin.component()->getState(&full));
    EXPECT_EQ(500u, full.bytes().size());
    EXPECT_EQ(1, full.refCount());
}

} // namespace
} // namespace vst3host::selftest
