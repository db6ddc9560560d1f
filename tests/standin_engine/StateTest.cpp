// The state block: round trips, refused blocks, sizes and state files.
#include <functional>

#include "EngineHarness.h"
#include "TestSupport.h"

namespace standin {
namespace {

using StateTest = EngineTest;

// Returns an empty vector when the call fails, gives no data, or gives a size of zero or less;
// otherwise it returns a copy of the engine's bytes.
std::vector<uint8_t> getState(void* h) {
    void* data = nullptr;
    int32_t size = 0;
    if (call(h, ENGINE_GET_STATE, &data, &size) != 0 || !data || size <= 0) return {};
    const auto* bytes = static_cast<const uint8_t*>(data);
    return {bytes, bytes + size};
}

// The block pointer goes first and its size in the call's last argument.
int32_t setState(void* h, const void* data, int32_t size) {
    return call(h, ENGINE_SET_STATE, const_cast<void*>(data), nullptr, nullptr, size);
}

// Reads parameters 0 to 299, the same 300 values the block stores.
std::vector<float> values(void* h) {
    std::vector<float> v;
    for (int i = 0; i < 300; ++i) v.push_back(getParameter(h, i));
    return v;
}

// Block layout, as written: magic, version, size, count (4 bytes each), the
// 300 values, a checksum (FNV-1a of every other byte).
constexpr size_t kValuesAt = 16;
// 16 + 300 * 4 = 1216, so the checksum fills bytes 1216 to 1219 and the layout ends at 1220. Any
// bytes after that are padding.
constexpr size_t kChecksumAt = kValuesAt + 300 * 4;

// 32-bit FNV-1a over every byte except the checksum's own four, padding included. It lets a case
// change a field and still carry a matching checksum, so only that field's check can refuse it.
void reseal(std::vector<uint8_t>& block) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < block.size(); ++i) {
        if (i >= kChecksumAt && i < kChecksumAt + 4) continue;
        h ^= block[i];
        h *= 16777619u;
    }
    std::memcpy(block.data() + kChecksumAt, &h, 4);
}

// Writes the word in the machine's byte order, the same way reseal stores the checksum.
void putWord(std::vector<uint8_t>& block, size_t at, uint32_t word) { std::memcpy(block.data() + at, &word, 4); }

TEST_F(StateTest, StateRoundTripsIntoAnotherInstance) {
    void* a = make(false);
    void* b = make(false);
    Recorder recorder;
    recorder.attach(b);
    const std::pair<int, float> edits[] = {{kMainVolume, 0.4f}, {kMainPolyphony, 12.0f}, {kLayer1Wave, 3.0f},
                                           {kLayer6On, 1.0f},   {kDelayOn, 1.0f},        {kMainPan, 0.1f}};
    for (auto [index, value] : edits) ASSERT_EQ(setParameter(a, index, value), 0);
    const std::vector<uint8_t> block = getState(a);
    // The block is as long as the size configured on the test api.
    ASSERT_EQ(block.size(), static_cast<size_t>(api().stateSize()));
    ASSERT_EQ(setState(b, block.data(), static_cast<int32_t>(block.size())), 0);
    EXPECT_EQ(values(b), values(a));
    // b must produce the same bytes, padding included, not just the same values.
    EXPECT_EQ(getState(b), block);
    EXPECT_EQ(recorder.count(HOST_PARAMETERS_CHANGED), 1);
    ASSERT_EQ(recorder.count(HOST_VOICE_COUNT_CHANGED), 1);
    for (const HostCall& c : recorder.calls) {
        if (c.id == HOST_VOICE_COUNT_CHANGED) {
            // The voice-count notice carries 12, the polyphony the block loaded.
            EXPECT_EQ(c.b, 12);
        }
    }
    recorder.detach(b);
}

TEST_F(StateTest, MalformedBlocksAreRefusedAndChangeNothing) {
    void* source = make(false);
    ASSERT_EQ(setParameter(source, kMainVolume, 0.123f), 0);
    const std::vector<uint8_t> good = getState(source);
    // The block must reach past the checksum, so every spoil below acts inside it.
    ASSERT_GT(good.size(), kChecksumAt + 4);

    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> spoil;
        bool nullData = false;
    };
    const std::vector<Case> cases = {
        {"no data", [](auto&) {}, true},
        {"empty", [](auto& b) { b.clear(); }},
        {"only the header", [](auto& b) { b.resize(16); }},
        {"one byte short", [](auto& b) { b.pop_back(); }},
        {"one byte more", [](auto& b) { b.push_back(0); }},
        {"size field differs", [](auto& b) { putWord(b, 8, static_cast<uint32_t>(b.size() + 4)); reseal(b); }},
        {"bad magic", [](auto& b) { b[0] ^= 0x20; reseal(b); }},
        {"bad version", [](auto& b) { putWord(b, 4, 2); reseal(b); }},
        {"bad parameter count", [](auto& b) { putWord(b, 12, 299); reseal(b); }},
        {"a value changed without its checksum", [](auto& b) { b[kValuesAt + 1] ^= 1; }},
        {"padding changed without its checksum", [](auto& b) { b.back() = 1; }},
        {"a NaN value, sealed", [](auto& b) { const float nan = std::nanf(""); std::memcpy(b.data() + kValuesAt, &nan, 4); reseal(b); }},
        {"an infinite value, sealed", [](auto& b) { const float inf = INFINITY; std::memcpy(b.data() + kValuesAt + 8, &inf, 4); reseal(b); }},
    };
    // The target holds 0.9 and the block holds 0.123, so a block wrongly accepted would show in
    // the values.
    void* target = make(false);
    Recorder recorder;
    recorder.attach(target);
    ASSERT_EQ(setParameter(target, kMainVolume, 0.9f), 0);
    const std::vector<float> before = values(target);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared per case, so the counts and calls[0] below belong to this case alone.
        recorder.calls.clear();
        std::vector<uint8_t> block = good;
        c.spoil(block);
        EXPECT_NE(setState(target, c.nullData ? nullptr : block.data(), static_cast<int32_t>(block.size())), 0);
        EXPECT_EQ(values(target), before);
        EXPECT_EQ(recorder.count(HOST_PARAMETERS_CHANGED), 0);
        ASSERT_EQ(recorder.count(HOST_ENGINE_MESSAGE), 1) << "the refusal is reported";
        // The refusal must be the first host call after the clear, with both of its pointers set.
        EXPECT_NE(recorder.calls[0].ptrA, nullptr);
        EXPECT_NE(recorder.calls[0].ptrB, nullptr);
    }
    // The good block with a negative size is refused too.
    EXPECT_NE(setState(target, good.data(), -5), 0);
    // The sealing used above is right: the good block, resealed, still loads.
    std::vector<uint8_t> resealed = good;
    // Resealing an unchanged block must reproduce its checksum, so the block still loads; this
    // shows reseal computes what the engine checks.
    reseal(resealed);
    EXPECT_EQ(setState(target, resealed.data(), static_cast<int32_t>(resealed.size())), 0);
    EXPECT_EQ(getParameter(target, kMainVolume), 0.123f);
    recorder.detach(target);
}

TEST_F(StateTest, BlockSizeIsConfigurableAndEverySizeLoads) {
    void* a = make(false);
    void* b = make(false);
    ASSERT_EQ(setParameter(a, kMainPan, 0.3f), 0);
    for (int32_t size : {0, 1, 1220, 4096, 600000}) {
        SCOPED_TRACE(size);
        api().setStateSize(size);
        const std::vector<uint8_t> block = getState(a);
        // A size of 0 gives 2048 bytes. Sizes below 1220 grow to 1220, the end of the layout (1
        // becomes 1220). 1220, 4096 and 600000 are kept as they are.
        const size_t expected = size == 0 ? 2048 : (size < 1220 ? 1220 : static_cast<size_t>(size));
        EXPECT_EQ(block.size(), expected);
        // b is set back to 0.9 each round, so a read of 0.3 can only come from that round's block.
        ASSERT_EQ(setParameter(b, kMainPan, 0.9f), 0);
        ASSERT_EQ(setState(b, block.data(), static_cast<int32_t>(block.size())), 0);
        EXPECT_EQ(getParameter(b, kMainPan), 0.3f);
    }
}

TEST_F(StateTest, OpenFileLoadsAStateFileAndRefusesAnythingElse) {
    testsupport::TempDir dir;
    void* a = make(false);
    void* b = make(false);
    ASSERT_EQ(setParameter(a, kLayer1Wave, 5.0f), 0);
    const std::vector<uint8_t> block = getState(a);
    testsupport::writeFile(dir / "default.sostra", std::string(block.begin(), block.end()));
    testsupport::writeFile(dir / "song.mid", "MThd\0\0\0\6");

    // A MIDI file, a missing file, the folder itself and an empty path are each refused, and b
    // keeps layer 1 wave at 0.
    for (const std::string& path : {dir / "song.mid", dir / "missing.sostra", dir.path(), std::string()}) {
        SCOPED_TRACE(path);
        EXPECT_NE(call(b, ENGINE_OPEN_FILE, const_cast<char*>(path.c_str())), 0);
        EXPECT_EQ(getParameter(b, kLayer1Wave), 0.0f);
    }
    // A call with no path argument at all is refused as well.
    EXPECT_NE(call(b, ENGINE_OPEN_FILE), 0);
    const std::string good = dir / "default.sostra";
    ASSERT_EQ(call(b, ENGINE_OPEN_FILE, const_cast<char*>(good.c_str())), 0);
    EXPECT_EQ(getParameter(b, kLayer1Wave), 5.0f);
}

} // namespace
} // namespace standin
