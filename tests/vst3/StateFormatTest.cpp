// The processor's saved state: our own layout written and read back, the two
// VST2 bank layouts accepted when reading, and streams that are short,
// truncated, absurd, chunked or full.
#include "ControllerTestSupport.h"
#include "StateBlock.h"

#include <cstring>

namespace vst3test {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using Bytes = std::vector<uint8_t>;

void putLE(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
void putBE(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}
void putTag(Bytes& b, size_t at, const char* tag) { std::memcpy(b.data() + at, tag, 4); }

Bytes plainState(uint32_t bypass, const Bytes& block, std::optional<uint32_t> declared = std::nullopt) {
    Bytes b(8);
    putLE(b, 0, bypass);
    putLE(b, 4, declared ? *declared : uint32_t(block.size()));
    b.insert(b.end(), block.begin(), block.end());
    return b;
}

// A VST2 bank behind a "VstW" header; bypass as the VST2 host wrote it (big-endian).
Bytes wrappedBank(uint32_t bypassBE, uint32_t version, const Bytes& block) {
    Bytes b(176);
    putTag(b, 0, "VstW");
    putBE(b, 4, 8);
    putBE(b, 8, 1);
    putBE(b, 12, bypassBE);
    putTag(b, 16, "CcnK");
    putBE(b, 28, version);
    b.insert(b.end(), block.begin(), block.end());
    return b;
}

Bytes bank(const Bytes& block, std::optional<uint32_t> declared = std::nullopt) {
    Bytes b(160);
    putTag(b, 0, "CcnK");
    putTag(b, 8, "FBCh");
    putBE(b, 156, declared ? *declared : uint32_t(block.size()));
    b.insert(b.end(), block.begin(), block.end());
    return b;
}

struct Saved {
    tresult result;
    Bytes bytes;
    uint32_t bypass() const { return bytes.size() >= 4 ? uint32_t(bytes[0]) : 0xFFFFFFFF; }
    Bytes block() const { return bytes.size() > 8 ? Bytes(bytes.begin() + 8, bytes.end()) : Bytes(); }
};

Saved save(IComponent* component) {
    vst3host::MemoryStream stream;
    const tresult r = component->getState(&stream);
    return {r, stream.bytes()};
}

tresult load(IComponent* component, const Bytes& bytes, int32 readChunk = 0) {
    vst3host::MemoryStream stream(bytes);
    stream.setReadChunk(readChunk);
    return component->setState(&stream);
}

// Moves engine parameter 3 through a process call, so states differ.
void moveParameter(Session& s, double value, std::optional<double> bypass = std::nullopt) {
    vst3host::ProcessBlock block(64);
    block.setFrames(64);
    block.parameters().add(3, 0, value);
    if (bypass) block.parameters().add(velkor::PlugProcessor::kBypassId, 0, *bypass);
    s.plugin->process(block);
}

TEST(StateFormat, WritesBypassSizeAndTheEngineBlockAndReadsThemBack) {
    inSession([&](Session& s, const Machine& machine) {
        IComponent* component = s.plugin->component();

        moveParameter(s, 0.25, 1.0);
        const Saved first = save(component);
        ASSERT_EQ(kResultOk, first.result);
        ASSERT_GT(first.bytes.size(), 8u);
        EXPECT_EQ((Bytes{1, 0, 0, 0}), Bytes(first.bytes.begin(), first.bytes.begin() + 4));
        uint32_t size = 0;
        std::memcpy(&size, first.bytes.data() + 4, 4);
        EXPECT_EQ(first.bytes.size() - 8, size);

        moveParameter(s, 0.75, 0.0);
        const Saved changed = save(component);
        EXPECT_EQ(0u, changed.bypass());
        EXPECT_NE(first.block(), changed.block());

        // Read back whole, and through a stream that hands out 3 bytes a call.
        for (int32 chunk : {0, 3}) {
            SCOPED_TRACE(chunk);
            moveParameter(s, 0.75, 0.0);
            s.engine.standin.reset();
            EXPECT_EQ(kResultOk, load(component, first.bytes, chunk));
            const auto sets = s.engine.calls(ENGINE_SET_STATE);
            ASSERT_EQ(1u, sets.size());
            EXPECT_EQ(int32_t(first.block().size()), sets[0].stateSize);
            EXPECT_EQ(first.bytes, save(component).bytes);
            EXPECT_TRUE(hasLine(readLog(vst3LogPath(machine)), {"I:", "Processor load chunk"}));
        }

        // Written through a stream taking 5 bytes a call: the same bytes.
        vst3host::MemoryStream chunked;
        chunked.setWriteChunk(5);
        EXPECT_EQ(kResultOk, component->getState(&chunked));
        EXPECT_EQ(first.bytes, chunked.bytes());
        // A stream that fills up is not a saved state.
        for (int64 capacity : {0, 6, 100}) {
            SCOPED_TRACE(capacity);
            vst3host::MemoryStream full;
            full.setCapacity(capacity);
            EXPECT_EQ(kResultFalse, component->getState(&full));
        }
        // An engine that gives no block: the header alone (bypassed, as restored).
        s.engine.standin.failOpcode(ENGINE_GET_STATE, 9, SOSTRA_FAIL_ONCE);
        const Saved empty = save(component);
        EXPECT_EQ(kResultOk, empty.result);
        EXPECT_EQ((Bytes{1, 0, 0, 0, 0, 0, 0, 0}), empty.bytes);
        EXPECT_EQ(kResultFalse, component->getState(nullptr));
    });
}

TEST(StateFormat, ReadsVst2BanksWithAndWithoutTheirHeader) {
    inSession([&](Session& s) {
        IComponent* component = s.plugin->component();
        moveParameter(s, 0.25);
        const Bytes block = save(component).block();
        ASSERT_FALSE(block.empty());

        struct Case {
            const char* name;
            Bytes stream;
            bool bypassBefore;
            bool bypassAfter;
        };
        const std::vector<Case> cases = {
            // Read little-endian, 00 00 00 01 is 16777216: positive, so bypassed.
            {"wrapped bank, bypass", wrappedBank(1, 1, block), false, true},
            {"wrapped bank, no bypass", wrappedBank(0, 2, block), true, false},
            {"bank keeps the bypass (on)", bank(block), true, true},
            {"bank keeps the bypass (off)", bank(block), false, false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            moveParameter(s, 0.75, c.bypassBefore ? 1.0 : 0.0);
            s.engine.standin.reset();
            EXPECT_EQ(kResultOk, load(component, c.stream));
            const auto sets = s.engine.calls(ENGINE_SET_STATE);
            ASSERT_EQ(1u, sets.size());
            EXPECT_EQ(int32_t(block.size()), sets[0].stateSize);
            const Saved now = save(component);
            EXPECT_EQ(block, now.block());
            EXPECT_EQ(c.bypassAfter ? 1u : 0u, now.bypass());
        }
    });
}

// Every way a stream can be wrong is refused; no engine block of a size the
// stream cannot hold is asked for, and nothing of a refused block reaches
// the engine.
TEST(StateFormat, RefusesShortTruncatedAndAbsurdStreams) {
    inSession([&](Session& s) {
        IComponent* component = s.plugin->component();
        const Bytes block = save(component).block();
        const Bytes good = plainState(0, block);

        struct Case {
            std::string name;
            Bytes stream;
            int bypassAfter;  // -1: not looked at
        };
        std::vector<Case> cases = {
            {"empty stream", {}, 0},
            {"size 0", plainState(1, {}), 1},
            {"declared size beyond the stream", plainState(1, block, 0xFFFFFFF0u), 1},
            {"declared size one byte too many", plainState(0, block, uint32_t(block.size() + 1)), 0},
            {"negative declared size", plainState(0, block, 0x80000000u), 0},
            {"bank declaring more than it holds", bank(block, 0xFFFFFFFFu), -1},
            {"bank of 0 bytes", bank({}, 0), -1},
            // "VstW" without a version: not a wrapped bank and not a bank, so
            // our own layout: bypass from "VstW" (positive), a size far beyond the stream.
            {"wrapped bank without version", wrappedBank(0, 0, Bytes(24, 0)), 1},
        };
        for (size_t n : {size_t(1), size_t(4), size_t(7), size_t(8), size_t(9), good.size() / 2, good.size() - 1})
            cases.push_back({"truncated to " + std::to_string(n), Bytes(good.begin(), good.begin() + long(n)), -1});
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            s.engine.standin.reset();
            EXPECT_EQ(kResultFalse, load(component, c.stream));
            EXPECT_TRUE(s.engine.calls(ENGINE_SET_STATE).empty());
            if (c.bypassAfter >= 0) {
                EXPECT_EQ(uint32_t(c.bypassAfter), save(component).bypass());
            }
        }
        EXPECT_EQ(kResultFalse, component->setState(nullptr));

        // A stream of exactly 176 bytes is not a wrapped bank, but may be a
        // bank: its 16 bytes reach the engine (which refuses so short a block).
        Bytes exact = bank(Bytes(16, 0xAB));
        ASSERT_EQ(176u, exact.size());
        s.engine.standin.reset();
        EXPECT_EQ(kResultFalse, load(component, exact));
        const auto sets = s.engine.calls(ENGINE_SET_STATE);
        ASSERT_EQ(1u, sets.size());
        EXPECT_EQ(16, sets[0].stateSize);
    });
}

// E: lines of the plug-ins' log whose message starts with prefix.
size_t errorLines(const Machine& machine, const std::string& prefix) {
    return countMessages(readLog(vst3LogPath(machine)), prefix, "E:");
}

Bytes randomBytes(size_t size, uint32_t seed) {
    Bytes b(size);
    for (uint8_t& byte : b) {
        seed = seed * 1664525u + 1013904223u;
        byte = uint8_t(seed >> 24);
    }
    return b;
}

// A block the engine refuses is not loaded: the state is refused and told,
// whatever layout carried it, and the engine keeps what it had.
TEST(StateFormat, RefusesAndLogsBlocksTheEngineRefuses) {
    inSession([&](Session& s, const Machine& machine) {
        IComponent* component = s.plugin->component();
        moveParameter(s, 0.25);
        const Bytes block = save(component).block();
        Bytes flipped = block;
        flipped[40] ^= 0x01;  // a value changed: the checksum no longer holds

        struct Case {
            const char* name;
            Bytes stream;
            size_t blockSize;
            bool loads;
        };
        const std::vector<Case> cases = {
            {"the engine's own block", plainState(0, block), block.size(), true},
            {"random bytes", plainState(0, randomBytes(3000, 7)), 3000, false},
            {"one byte", plainState(0, {0x53}), 1, false},
            {"one changed bit", plainState(0, flipped), block.size(), false},
            {"random bytes in a wrapped bank", wrappedBank(0, 1, randomBytes(500, 9)), 500, false},
            {"random bytes in a bank", bank(randomBytes(500, 11)), 500, false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            moveParameter(s, 0.75);
            const Bytes before = save(component).block();
            s.engine.standin.reset();
            const std::string refusal = "VST3 state refused: the engine refused the block of " +
                                        std::to_string(c.blockSize) + " bytes";
            const size_t refusalsBefore = errorLines(machine, refusal);
            EXPECT_EQ(c.loads ? kResultOk : kResultFalse, load(component, c.stream, 97));
            const auto sets = s.engine.calls(ENGINE_SET_STATE);
            ASSERT_EQ(1u, sets.size());
            EXPECT_EQ(int32_t(c.blockSize), sets[0].stateSize);
            EXPECT_EQ(refusalsBefore + (c.loads ? 0 : 1), errorLines(machine, refusal));
            EXPECT_EQ(c.loads ? block : before, save(component).block());
        }
    });
}

// The largest state an engine writes loads, through any layout and a stream
// that hands out a few bytes a call; a larger block is refused before any of
// it is read or memory taken for it, however large the stream.
TEST(StateFormat, LoadsBlocksUpToTheBoundAndReadsNothingOfLargerOnes) {
    static_assert(velkor::ENGINE_MAX_STATE_SIZE == sostra::kStateMaximumSize);
    inSession([&](Session& s, const Machine& machine) {
        IComponent* component = s.plugin->component();
        s.engine.standin.setStateSize(int32_t(velkor::ENGINE_MAX_STATE_SIZE));
        moveParameter(s, 0.25);
        const Bytes largest = save(component).block();
        ASSERT_EQ(velkor::ENGINE_MAX_STATE_SIZE, largest.size());
        Bytes pastBound = largest;
        pastBound.push_back(0);
        const Bytes small = randomBytes(5000, 3);
        // What telling the layouts apart reads at most: both bank headers and our own.
        constexpr int64 kHeadersRead = 176 + 160 + 8;

        struct Case {
            std::string name;
            Bytes stream;
            int64 tail;          // bytes past those held, read as zeros
            bool tailReadable;
            const char* refusal; // null: loads
        };
        constexpr const char* kTooLarge = "engine block larger than 16 MiB";
        constexpr const char* kEndsInside = "stream ends inside the engine block";
        const std::vector<Case> cases = {
            {"own layout, the largest block", plainState(0, largest), 0, false, nullptr},
            {"wrapped bank, the largest block", wrappedBank(0, 1, largest), 0, false, nullptr},
            {"bank, the largest block", bank(largest), 0, false, nullptr},
            {"own layout, one byte more", plainState(0, pastBound), 0, false, kTooLarge},
            {"wrapped bank, one byte more", wrappedBank(0, 1, pastBound), 0, false, kTooLarge},
            {"bank, one byte more", bank(pastBound), 0, false, kTooLarge},
            {"own layout, 64 MiB", plainState(0, {}, 64u << 20), 64 << 20, true, kTooLarge},
            {"own layout, 2.25 GiB", plainState(0, {}, 0x90000000u), 0x90000000ll, true, kTooLarge},
            {"own layout, 4 GiB - 1", plainState(0, {}, 0xFFFFFFFFu), 0xFFFFFFFFll, true, kTooLarge},
            {"wrapped bank, 2.25 GiB", wrappedBank(0, 1, {}), 0x90000000ll, true, kTooLarge},
            {"bank, 2.25 GiB", bank({}, 0x90000000u), 0x90000000ll, true, kTooLarge},
            // The stream claims 1000 bytes more than it gives.
            {"own layout, stream ends early", plainState(0, small, 6000), 1000, false, kEndsInside},
            {"wrapped bank, stream ends early", wrappedBank(0, 1, small), 1000, false, kEndsInside},
            {"own layout, stream ends early, the largest block",
             plainState(0, Bytes(largest.begin(), largest.end() - 1000), uint32_t(largest.size())), 1000, false,
             kEndsInside},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            s.engine.standin.reset();
            s.engine.standin.setStateSize(int32_t(velkor::ENGINE_MAX_STATE_SIZE));
            const std::string refusal = c.refusal ? std::string("VST3 state refused: ") + c.refusal : "";
            const size_t refusalsBefore = c.refusal ? errorLines(machine, refusal) : 0;
            vst3host::MemoryStream stream(c.stream);
            stream.setTail(c.tail, c.tailReadable);
            stream.setReadChunk(4099);
            EXPECT_EQ(c.refusal ? kResultFalse : kResultOk, component->setState(&stream));
            const auto sets = s.engine.calls(ENGINE_SET_STATE);
            if (c.refusal) {
                EXPECT_TRUE(sets.empty());
                EXPECT_EQ(refusalsBefore + 1, errorLines(machine, refusal));
                if (std::strcmp(c.refusal, kTooLarge) == 0) {
                    EXPECT_LE(stream.bytesRead(), kHeadersRead);
                }
            } else {
                ASSERT_EQ(1u, sets.size());
                EXPECT_EQ(int32_t(largest.size()), sets[0].stateSize);
                EXPECT_EQ(largest, save(component).block());
            }
        }
    });
}

// A block larger than setState takes back is not saved: nothing is written.
TEST(StateFormat, SaveRefusesABlockPastTheBoundWithoutWriting) {
    inSession([&](Session& s, const Machine& machine) {
        IComponent* component = s.plugin->component();
        void* engine = dlopen(OVERSIZE_STATE_ENGINE_PATH, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(engine, nullptr);
        auto setStateSize = reinterpret_cast<void (*)(int32_t)>(dlsym(engine, "oversizeEngine_setStateSize"));
        ASSERT_NE(setStateSize, nullptr);

        const struct {
            size_t size;
            bool saved;
        } cases[] = {{velkor::ENGINE_MAX_STATE_SIZE, true},
                     {velkor::ENGINE_MAX_STATE_SIZE + 1, false},
                     {velkor::ENGINE_MAX_STATE_SIZE * 4, false}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.size);
            setStateSize(int32_t(c.size));
            const size_t refusals = errorLines(machine, "VST3 state not saved: ");
            const Saved saved = save(component);
            EXPECT_EQ(c.saved ? kResultOk : kResultFalse, saved.result);
            EXPECT_EQ(c.saved ? c.size + 8 : 0u, saved.bytes.size());
            EXPECT_EQ(refusals + (c.saved ? 0 : 1), errorLines(machine, "VST3 state not saved: "));
        }
        setStateSize(0);
        dlclose(engine);
    }, {.stores = {.enginePath = OVERSIZE_STATE_ENGINE_PATH}});
}


// The processor and the controller read a stream by one rule: the controller
// shows the bypass the processor took, a stream that cannot be read changes
// neither, and the processor names each refusal in the log.
TEST(StateFormat, ControllerShowsTheBypassTheProcessorTook) {
    inSession<ControllerSession>([&](ControllerSession& s, const Machine& machine) {
        IComponent* component = s.plugin->component();
        IEditController* controller = s.controller();
        ASSERT_GT(controller->getParameterCount(), 0);
        const Bytes block = save(component).block();
        ASSERT_GT(block.size(), 176u);

        struct Case {
            std::string name;
            Bytes stream;
            int seekLimit;       // seeks that succeed, -1 all
            bool loads;          // the processor loads the engine block
            const char* refusal; // the processor's log line when it refuses
            bool sent = false;   // the engine was handed the block it refused
        };
        const std::vector<Case> cases = {
            {"own layout", plainState(1, block), -1, true, nullptr},
            {"wrapped bank", wrappedBank(1, 1, block), -1, true, nullptr},
            {"bank", bank(block), -1, true, nullptr},
            {"own layout, size 0", plainState(1, {}), -1, false, "no engine block"},
            {"own layout, size beyond the stream", plainState(1, block, uint32_t(block.size() + 1)), -1, false,
             "engine block larger than the rest of the stream"},
            {"own layout, no size", Bytes{1, 0, 0, 0, 9}, -1, false, "stream ends before the engine block size"},
            {"empty", {}, -1, false, "stream ends before the engine block size"},
            {"bank beyond the stream", bank(block, 0xFFFFFFFFu), -1, false,
             "engine block larger than the rest of the stream"},
            {"own layout, block past 16 MiB", plainState(1, Bytes((16u << 20) + 1, 0)), -1, false,
             "engine block larger than 16 MiB"},
            {"wrapped bank, block past 16 MiB", wrappedBank(1, 1, Bytes((16u << 20) + 1, 0)), -1, false,
             "engine block larger than 16 MiB"},
            {"own layout, refused by the engine", plainState(1, Bytes(block.size(), 0x5A)), -1, false,
             "the engine refused the block", true},
            // No length: nothing is read, so no bypass is taken.
            {"stream that cannot seek", plainState(1, block), 0, false, "stream length unknown"},
            {"stream that cannot rewind", plainState(1, block), 1, false, "stream cannot be rewound"},
            {"stream that cannot rewind after a header", plainState(1, block), 2, false, "stream cannot be rewound"},
        };
        for (const Case& c : cases) {
            for (const bool before : {false, true}) {
                SCOPED_TRACE(c.name + (before ? ", bypassed before" : ", not bypassed before"));
                moveParameter(s, 0.5, before ? 1.0 : 0.0);
                controller->setParamNormalized(velkor::kBypassId, before ? 1.0 : 0.0);
                s.engine.standin.reset();
                const std::string refusal = c.refusal ? std::string("VST3 state refused: ") + c.refusal : "";
                const size_t refusalsBefore = c.refusal ? countMessages(readLog(vst3LogPath(machine)), refusal) : 0;

                vst3host::MemoryStream forProcessor(c.stream);
                forProcessor.setSeekLimit(c.seekLimit);
                EXPECT_EQ(c.loads ? kResultOk : kResultFalse, component->setState(&forProcessor));
                EXPECT_EQ(c.loads || c.sent ? 1u : 0u, s.engine.calls(ENGINE_SET_STATE).size());
                vst3host::MemoryStream forController(c.stream);
                forController.setSeekLimit(c.seekLimit);
                controller->setComponentState(&forController);

                const uint32_t processorBypass = save(component).bypass();
                EXPECT_EQ(double(processorBypass), controller->getParamNormalized(velkor::kBypassId));
                if (c.seekLimit >= 0) {
                    EXPECT_EQ(before ? 1u : 0u, processorBypass) << "nothing taken";
                }
                if (c.refusal) {
                    EXPECT_EQ(refusalsBefore + 1, countMessages(readLog(vst3LogPath(machine)), refusal));
                }
            }
        }
    });
}

} // namespace
} // namespace vst3test
