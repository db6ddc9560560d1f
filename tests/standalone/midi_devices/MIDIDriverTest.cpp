// The driver ring: empty, wrapping past the last slot, full (the newest
// message is dropped and counted, nothing unread is lost), the masks of the
// data bytes, and clear.
#include "MIDITestSupport.h"

#include "MIDIDriver.h"

namespace mditest {
namespace {

// A driver for an output: a ring that opens no device.
struct Ring : MIDIDevices {
    void SetUp() override {
        MIDIDevices::SetUp();
        driver = std::make_unique<MIDIDriver>(0, false);
    }
    void TearDown() override {
        driver.reset();
        MIDIDevices::TearDown();
    }
    // Writes count messages numbered from first (in data1/data2).
    void write(int first, int count) {
        for (int i = first; i < first + count; ++i) driver->onMIDI(shortMessage(0x90, i & 0x7F, (i >> 7) & 0x7F));
    }
    // Reads up to count messages; the numbers read.
    std::vector<int> read(int count) {
        std::vector<int> out;
        uint8_t status, data1, data2;
        while (static_cast<int>(out.size()) < count && driver->readMessage(status, data1, data2)) {
            EXPECT_EQ(status, 0x90);
            out.push_back(data1 | data2 << 7);
        }
        return out;
    }
    static std::vector<int> numbers(int first, int count) {
        std::vector<int> out;
        for (int i = first; i < first + count; ++i) out.push_back(i);
        return out;
    }
    std::unique_ptr<MIDIDriver> driver;
};

TEST_F(Ring, EmptyReadsNothing) {
    uint8_t status = 1, data1 = 2, data2 = 3;
    EXPECT_FALSE(driver->readMessage(status, data1, data2));
    EXPECT_EQ(status, 1);
    EXPECT_FALSE(driver->isOpen());
    EXPECT_FALSE(driver->sendMessage(nullptr, 0));
}

TEST_F(Ring, WrapsPastTheLastSlotInOrder) {
    write(0, 4000);
    EXPECT_EQ(read(4000), numbers(0, 4000));
    EXPECT_TRUE(read(1).empty());
    write(4000, 200); // slots 4000..4095, then 0..103
    EXPECT_EQ(read(96), numbers(4000, 96));
    EXPECT_TRUE(read(0).empty());
    EXPECT_EQ(read(200), numbers(4096, 104));
    EXPECT_TRUE(read(1).empty());
    EXPECT_EQ(driver->droppedCount(), 0u);
}

TEST_F(Ring, AFullRingDropsTheNewestAndCountsIt) {
    write(0, MIDIDriver::kRingSlots + 10);
    EXPECT_EQ(driver->droppedCount(), 11u);
    EXPECT_EQ(read(MIDIDriver::kRingSlots), numbers(0, MIDIDriver::kRingSlots - 1));
    EXPECT_TRUE(read(1).empty());
    write(9000, 3);
    EXPECT_EQ(read(10), numbers(9000, 3)) << "room again once read";
}

TEST_F(Ring, MasksTheDataBytesAndClears) {
    driver->onMIDI(0xFFFFFF90u);
    uint8_t status, data1, data2;
    ASSERT_TRUE(driver->readMessage(status, data1, data2));
    EXPECT_EQ(status, 0x90);
    EXPECT_EQ(data1, 0x7F);
    EXPECT_EQ(data2, 0x7F);
    write(0, 10);
    driver->clear();
    EXPECT_TRUE(read(1).empty());
}

} // namespace
} // namespace mditest
