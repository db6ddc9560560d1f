// The MIDI device worker and registry on the stand-in PortMidi: enumeration
// into the name maps and the registry, one input stream per device with
// each driver hearing its own device only, failed opens, the SysEx filter,
// the poll keeping away from a stream being opened or closed, and the poll
// allocating nothing and waiting for no lock.
#include "MIDITestSupport.h"

#include "MIDIDriver.h"
#include "OutputCapture.h"
#include "RealtimeProbe.h"

#include <unistd.h>

#include <memory>
#include <thread>

namespace mditest {
namespace {

using Names = std::map<std::string, int64_t>;

// Reads every message waiting in a driver's ring.
std::vector<uint32_t> drain(MIDIDriver& driver) {
    // readMessage returns false once the driver's ring is empty. Each message is packed with
    // shortMessage so whole sequences can be compared.
    std::vector<uint32_t> out;
    uint8_t status, data1, data2;
    while (driver.readMessage(status, data1, data2)) out.push_back(shortMessage(status, data1, data2));
    return out;
}

// Each pmStandinAddDevice returns the id it assigned, counting from 0. A second argument of 1
// makes an input and 0 an output, as the record checks below confirm.
TEST_F(MIDIDevices, EnumerationFillsTheNameMapsAndTheRegistryKeepsEveryId) {
    ASSERT_EQ(pmStandinAddDevice("Keys", 1), 0);
    ASSERT_EQ(pmStandinAddDevice("Keys", 1), 1);
    ASSERT_EQ(pmStandinAddDevice("Synth", 0), 2);
    ASSERT_EQ(pmStandinAddDevice("Pads", 1), 3);

    std::vector<int32_t> ids;
    // This call creates the worker, which enumerates the devices; the find calls that follow reuse
    // it, so initialise runs once.
    MIDIDeviceRegistry::listDeviceIds(ids);
    EXPECT_EQ(ids, (std::vector<int32_t>{0, 1, 2, 3})) << "devices sharing a name are both listed";

    // existing() returns the worker without creating one, unlike instance(), so a non-null result
    // shows that listDeviceIds made it.
    Factory* factory = Factory::existing();
    ASSERT_NE(factory, nullptr) << "the registry created the worker";
    // The name maps are keyed by name, so the second "Keys" (id 1) overwrites the first. The
    // registry, keyed by id, keeps both.
    EXPECT_EQ(factory->inputNames(), (Names{{"Keys", 1}, {"Pads", 3}})) << "a shared name keeps the higher id";
    EXPECT_EQ(factory->outputNames(), (Names{{"Synth", 2}}));

    struct Case {
        int32_t id;
        const char* name;
        int32_t isInput, isOutput;
    };
    for (const Case& c : {Case{0, "Keys", 1, 0}, Case{1, "Keys", 1, 0}, Case{2, "Synth", 0, 1}, Case{3, "Pads", 1, 0}}) {
        const MIDIDeviceRecord* record = MIDIDeviceRegistry::find(c.id);
        ASSERT_NE(record, nullptr) << c.id;
        EXPECT_EQ(record->name, c.name) << c.id;
        EXPECT_EQ(record->isInput, c.isInput) << c.id;
        EXPECT_EQ(record->isOutput, c.isOutput) << c.id;
        EXPECT_EQ(record->id, c.id);
        EXPECT_TRUE(record->present);
        EXPECT_TRUE(record->typeText.empty());
    }
    EXPECT_EQ(MIDIDeviceRegistry::find(4), nullptr);
    EXPECT_EQ(pmStandinInitializeCount(), 1) << "built once, then kept";
}

// Keys enumerates first. Pads is then added but initialise is made to fail, so enumerate returns
// false and the map still holds only Keys at 0. Once the failure is cleared, a new enumerate finds
// Pads at id 1.
TEST_F(MIDIDevices, AFailedInitialiseLeavesTheMapsAsTheyWere) {
    pmStandinAddDevice("Keys", 1);
    Factory* factory = Factory::instance();
    ASSERT_TRUE(factory->enumerate());
    pmStandinAddDevice("Pads", 1);
    pmStandinFailInitialize(pmHostError);
    EXPECT_FALSE(factory->enumerate());
    EXPECT_EQ(factory->inputNames(), (Names{{"Keys", 0}}));
    pmStandinFailInitialize(0);
    ASSERT_TRUE(factory->enumerate());
    EXPECT_EQ(factory->inputNames(), (Names{{"Keys", 0}, {"Pads", 1}}));
    EXPECT_EQ(factory->devices().size(), 2u);
}

TEST_F(MIDIDevices, EachDriverOpensAndHearsItsOwnDeviceOnly) {
    pmStandinAddDevice("Keys", 1);
    pmStandinAddDevice("Pads", 1);
    pmStandinAddDevice("Synth", 0);
    Factory::instance()->enumerate();

    // Each input open prints "Pm_OpenInput on <id>: <result>" to stdout. The capture shows which
    // devices were opened and in what order.
    testsupport::OutputCapture console(STDOUT_FILENO);
    auto keys = std::make_unique<MIDIDriver>(0);
    auto pads = std::make_unique<MIDIDriver>(1);
    // The false argument makes an output driver, which opens no input stream.
    MIDIDriver synth(2, false);
    const std::string printed = console.finish();
    EXPECT_EQ(printed, "Pm_OpenInput on 0: 0\nPm_OpenInput on 1: 0\n") << "the output driver opens nothing";

    EXPECT_TRUE(keys->isOpen());
    EXPECT_TRUE(pads->isOpen());
    EXPECT_FALSE(synth.isOpen());
    for (int id : {0, 1}) {
        EXPECT_EQ(pmStandinOpenStreams(id), 1) << id;
        // Each input stream is opened with this filter. SysExNeverReachesTheListeners shows that
        // the poll also checks on its own.
        EXPECT_EQ(pmStandinFilter(id), PM_FILT_ACTIVE | PM_FILT_SYSEX) << id;
    }
    EXPECT_EQ(pmStandinOpenCount(2), 0);
    EXPECT_EQ(Factory::existing()->openInputCount(), 2);

    pmStandinPushShort(0, 0x90, 60, 100);
    pmStandinPushShort(1, 0x91, 64, 90);
    pmStandinPushShort(0, 0x80, 60, 0);
    // Two modules poll each block: the second poll finds nothing new.
    velkor::MIDIDevice::pollInput();
    velkor::MIDIDevice::pollInput();
    // Each driver gets only its own device's messages, in push order, and once each despite the
    // two polls.
    EXPECT_EQ(drain(*keys), (std::vector<uint32_t>{shortMessage(0x90, 60, 100), shortMessage(0x80, 60, 0)}));
    EXPECT_EQ(drain(*pads), (std::vector<uint32_t>{shortMessage(0x91, 64, 90)}));
    EXPECT_TRUE(drain(synth).empty());

    // Removing one driver closes its own device's stream only.
    keys.reset();
    // Exactly one Pm_Close, on device 0. Pads' stream stays open and keeps delivering below.
    EXPECT_EQ(pmStandinCloseCount(0), 1);
    EXPECT_EQ(pmStandinOpenStreams(0), 0);
    EXPECT_EQ(pmStandinOpenStreams(1), 1);
    pmStandinPushShort(1, 0xB1, 7, 127);
    velkor::MIDIDevice::pollInput();
    EXPECT_EQ(drain(*pads), (std::vector<uint32_t>{shortMessage(0xB1, 7, 127)}));
    pads.reset();
    EXPECT_EQ(pmStandinCloseCount(1), 1);
    EXPECT_EQ(Factory::existing()->openInputCount(), 0);
}

// Opens are counted per device. Two openInput calls make one Pm_OpenInput, and the stream closes
// only when the count falls to zero. Later closes, with or without an id, add no Pm_Close.
TEST_F(MIDIDevices, ADeviceOpenedTwiceKeepsOneStreamUntilBothClose) {
    pmStandinAddDevice("Keys", 1);
    Factory* factory = Factory::instance();
    factory->enumerate();
    ASSERT_TRUE(factory->openInput(0));
    ASSERT_TRUE(factory->openInput(0));
    EXPECT_EQ(pmStandinOpenCount(0), 1);
    EXPECT_TRUE(factory->closeInput(0));
    EXPECT_TRUE(factory->isInputOpen(0));
    EXPECT_TRUE(factory->closeInput(0));
    EXPECT_FALSE(factory->isInputOpen(0));
    EXPECT_EQ(pmStandinCloseCount(0), 1);
    EXPECT_TRUE(factory->closeInput(0)) << "closing a closed input does nothing";
    EXPECT_TRUE(factory->closeInput());
    EXPECT_EQ(pmStandinCloseCount(0), 1);
}

// Keys stays open throughout while three other opens fail. Device 1 fails with the forced host
// error. Device 2, an output, and id 7, which does not exist, fail on their own even though
// pmStandinFailOpen passes 0. The printed result shows which value came back.
TEST_F(MIDIDevices, AFailedOpenLeavesThatDeviceClosedAndIsVisible) {
    pmStandinAddDevice("Keys", 1);
    pmStandinAddDevice("Pads", 1);
    pmStandinAddDevice("Synth", 0);
    Factory* factory = Factory::instance();
    factory->enumerate();
    MIDIDriver keys(0);
    ASSERT_TRUE(keys.isOpen());

    struct Case {
        int id;
        int failure;
        const char* printed;
    };
    for (const Case& c : {Case{1, pmHostError, "Pm_OpenInput on 1: -10000\n"},
                          Case{2, 0, "Pm_OpenInput on 2: -9999\n"},
                          Case{7, 0, "Pm_OpenInput on 7: -9999\n"}}) {
        pmStandinFailOpen(c.id, c.failure);
        testsupport::OutputCapture console(STDOUT_FILENO);
        auto driver = std::make_unique<MIDIDriver>(c.id);
        EXPECT_EQ(console.finish(), c.printed);
        EXPECT_FALSE(driver->isOpen()) << c.id;
        EXPECT_FALSE(factory->isInputOpen(c.id)) << c.id;
        EXPECT_EQ(pmStandinOpenStreams(c.id), 0) << c.id;
        driver.reset();
        // Destroying a driver whose open failed must not close another device's stream.
        EXPECT_EQ(pmStandinCloseCount(0), 0) << "the failed driver leaves the other input alone";
    }
    EXPECT_EQ(factory->openInputCount(), 1);

    // The same device after it was open once: a failed reopen leaves nothing open.
    pmStandinFailOpen(1, 0);
    // With the failure cleared, device 1 opens and closes cleanly. It is then made to fail, to
    // show that a failed reopen leaves no stream or count behind.
    ASSERT_TRUE(factory->openInput(1));
    ASSERT_TRUE(factory->closeInput(1));
    pmStandinFailOpen(1, pmHostError);
    EXPECT_FALSE(factory->openInput(1));
    EXPECT_FALSE(factory->isInputOpen(1));

    pmStandinPushShort(0, 0x90, 1, 2);
    velkor::MIDIDevice::pollInput();
    EXPECT_EQ(drain(keys), (std::vector<uint32_t>{shortMessage(0x90, 1, 2)})) << "the open input still delivers";
}

// The recorder hears whatever pollInput delivers from any open input.
TEST_F(MIDIDevices, SysExNeverReachesTheListeners) {
    pmStandinAddDevice("Keys", 1);
    Factory* factory = Factory::instance();
    factory->enumerate();
    Recorder recorder;
    factory->addListener(&recorder);
    ASSERT_TRUE(factory->openInput(0));
    EXPECT_EQ(pmStandinFilter(0), PM_FILT_ACTIVE | PM_FILT_SYSEX);

    // The stand-in delivers what its filter would drop: the poll's own
    // check must keep it out.
    const unsigned char identity[] = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
    const unsigned char endFirst[] = {0xF0, 0x43, 0x10, 0x4C, 0xF7};
    pmStandinPushShort(0, 0x90, 60, 100);
    ASSERT_EQ(pmStandinPushSysEx(0, identity, sizeof identity), 2);
    ASSERT_EQ(pmStandinPushSysEx(0, endFirst, sizeof endFirst), 2);
    pmStandinPushWord(0, 0x00643C3Cu); // a data byte where the status belongs
    pmStandinPushShort(0, 0xF8, 0, 0); // clock passes
    pmStandinPushShort(0, 0x80, 60, 0);
    factory->pollInput();
    // Only the two notes and the clock come through, in push order. The SysEx words and the word
    // with a data byte in the status position are dropped.
    EXPECT_EQ(recorder.messages,
              (std::vector<uint32_t>{shortMessage(0x90, 60, 100), 0xF8u, shortMessage(0x80, 60, 0)}));
    factory->removeListener(&recorder);
}

// "all" is added twice but hears each message once. "pads" was added for device 1, so it hears
// only that device.
TEST_F(MIDIDevices, ListenersOfAllInputsHearEveryDeviceAndAreAddedOnce) {
    pmStandinAddDevice("Keys", 1);
    pmStandinAddDevice("Pads", 1);
    Factory* factory = Factory::instance();
    factory->enumerate();
    Recorder all, pads;
    factory->addListener(&all);
    factory->addListener(&all);
    factory->addListener(&pads, 1);
    ASSERT_TRUE(factory->openInput(0));
    ASSERT_TRUE(factory->openInput(1));
    pmStandinPushShort(0, 0x90, 1, 1);
    pmStandinPushShort(1, 0x90, 2, 2);
    factory->pollInput();
    EXPECT_EQ(all.messages, (std::vector<uint32_t>{shortMessage(0x90, 1, 1), shortMessage(0x90, 2, 2)}));
    EXPECT_EQ(pads.messages, (std::vector<uint32_t>{shortMessage(0x90, 2, 2)}));

    factory->removeListener(&all);
    pmStandinPushShort(0, 0x90, 3, 3);
    factory->pollInput();
    EXPECT_EQ(all.messages.size(), 2u);
    // Without listeners the poll still reads the stream, so nothing waits for a later poll.
    EXPECT_EQ(pmStandinPending(0), 0) << "read and dropped without listeners";
    factory->removeListener(&pads);

    int64_t id = -1;
    std::string name;
    // With inputs 0 and 1 both open, this reports device 0 and its name.
    EXPECT_TRUE(factory->getOpenedInput(&id, &name));
    EXPECT_EQ(id, 0);
    EXPECT_EQ(name, "Keys");
}

TEST_F(MIDIDevices, PollWithoutAWorkerCreatesNone) {
    // The static poll does nothing when no worker exists.
    velkor::MIDIDevice::pollInput();
    EXPECT_EQ(Factory::existing(), nullptr);
}

// The poll runs while the GTK thread is inside Pm_OpenInput or Pm_Close:
// it reads nothing, and the waiting messages stay for the next poll.
TEST_F(MIDIDevices, PollSkipsWhileAStreamIsOpenedOrClosed) {
    pmStandinAddDevice("Keys", 1);
    pmStandinAddDevice("Pads", 1);
    Factory* factory = Factory::instance();
    factory->enumerate();
    MIDIDriver keys(0);
    ASSERT_TRUE(keys.isOpen());

    struct Case {
        const char* what;
        int call;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"open", PM_STANDIN_OPEN, [factory] { factory->openInput(1); }},
        {"close", PM_STANDIN_CLOSE, [factory] { factory->closeInput(1); }},
    };
    for (const Case& c : cases) {
        pmStandinPushShort(0, 0x90, 60, 100);
        const int reads = pmStandinReadCount(0);
        pmStandinHold(c.call, 1);
        std::thread gtk(c.change);
        ASSERT_TRUE(eventually([&] { return pmStandinParked(c.call) == 1; })) << c.what;
        velkor::MIDIDevice::pollInput();
        EXPECT_EQ(pmStandinReadCount(0), reads) << c.what << ": no stream is read meanwhile";
        EXPECT_EQ(pmStandinPending(0), 1) << c.what;
        pmStandinHold(c.call, 0);
        gtk.join();
        velkor::MIDIDevice::pollInput();
        EXPECT_EQ(drain(keys), (std::vector<uint32_t>{shortMessage(0x90, 60, 100)})) << c.what << ": nothing lost";
    }
}

TEST_F(MIDIDevices, PollAllocatesNothingAndWaitsForNoLock) {
    // The probe is unavailable under the address sanitizer, as the skip message says.
    if (!rtprobe::available()) GTEST_SKIP() << "the allocator probe is off under the address sanitizer";
    for (int id = 0; id < 8; ++id) pmStandinAddDevice("In", 1);
    Factory::instance()->enumerate();
    std::vector<std::unique_ptr<MIDIDriver>> drivers;
    for (int id = 0; id < 8; ++id) drivers.push_back(std::make_unique<MIDIDriver>(id));
    Recorder all;
    Factory::existing()->addListener(&all);
    // Reserved well above the 400 notes the test delivers (50 blocks times 8 devices). The
    // recorder's push_back inside the armed window then never reallocates, so any allocation
    // counted comes from the poll path.
    all.messages.reserve(4096);

    size_t allocations = 0, locks = 0, delivered = 0;
    for (int block = 0; block < 50; ++block) {
        for (int id = 0; id < 8; ++id) {
            pmStandinPushShort(id, 0x90, block % 128, 100);
            // The SysEx is pushed every block but filtered out, so only the notes count toward the
            // expected 400. block % 128 keeps the key within 0..127.
            pmStandinPushSysEx(id, reinterpret_cast<const unsigned char*>("\xF0\x01\x02\xF7"), 4);
        }
        // Counting runs only between arm and disarm, around the poll and the driver reads done
        // inside the realtime scope. Pushing messages outside that window is not counted.
        rtprobe::arm();
        {
            velkor::RealtimeThreadScope realtime;
            velkor::MIDIDevice::pollInput();
            for (auto& driver : drivers) {
                uint8_t status, data1, data2;
                while (driver->readMessage(status, data1, data2)) ++delivered;
            }
        }
        const rtprobe::Counts counts = rtprobe::disarm();
        allocations += counts.allocations;
        locks += counts.blockingLocks;
    }
    EXPECT_EQ(delivered, 400u);
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(locks, 0u);
    Factory::existing()->removeListener(&all);
}

} // namespace
} // namespace mditest
