// The state extension: the engine's block byte for byte through streams that
// move any number of bytes per call, and every way a save or load can fail.
#include "ClapTestSupport.h"

#include <dlfcn.h>

#include "StateBlock.h"

namespace claptest {
namespace {

using clap_test::MemoryIStream;
using clap_test::MemoryOStream;

// The engine's current block, asked directly.
std::vector<uint8_t> engineState(const Session& s) {
    // The engine reports a pointer and a length through its two out-parameters, and the bytes are
    // copied into a vector the caller owns. If the call fails, the failure is recorded but a
    // vector is still built from whatever the two hold.
    void* data = nullptr;
    int32_t size = 0;
    EXPECT_EQ(s.engine.op(s.instance, ENGINE_GET_STATE, &data, &size, nullptr, 0, 0.0f, 0, 0), 0);
    const auto* bytes = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(bytes, bytes + size);
}

// Sets the value on the engine directly rather than through the plug-in. A later save can then
// match the engine's own block only if the plug-in passes that block through unchanged.
void setEngineValue(const Session& s, int index, float value) {
    s.engine.op(s.instance, ENGINE_SET_PARAMETER, nullptr, nullptr, nullptr, index, value, 0, 0);
}

// Collects the size of each ENGINE_SET_STATE call in the trace, in order. An empty result means no
// block reached the engine, and a one-element result means exactly one was sent.
std::vector<int32_t> stateSizesSent(const Session& s) {
    std::vector<int32_t> sizes;
    for (const SostraTraceEntry& e : s.engine.trace())
        if (e.opcode == ENGINE_SET_STATE) sizes.push_back(e.stateSize);
    return sizes;
}

// E: lines of the plug-ins' log whose message starts with prefix.
size_t errorLines(const Machine& machine, const std::string& prefix) {
    // The tests count matching lines before and after a load, then require exactly one new line.
    return countMessages(readLog(clapLogPath(machine)), prefix, "E:");
}

TEST(ClapState, RoundTripsTheRawEngineBlockThroughChunkedStreams) {
    inSession([&](Session& s) {
        const clap_plugin_t* p = s.plugin();
        const auto* state = s.ext<clap_plugin_state_t>(CLAP_EXT_STATE);

        // Each chunk is the bound handed to both memory streams. Each tune is different, so every
        // round trip carries a different block.
        const struct {
            uint64_t chunk;
            float tune;
        } cases[] = {{0, 12.0f}, {1, -3.5f}, {7, 99.0f}, {1000, 0.25f}};
        for (const auto& [chunk, tune] : cases) {
            SCOPED_TRACE(chunk);
            setEngineValue(s, sostra::kMainTune, tune);
            setEngineValue(s, sostra::kMainPolyphony, 5.0f);
            // The expected block is asked of the engine after the values are set, so save must
            // write exactly these bytes, with nothing added.
            const std::vector<uint8_t> expected = engineState(s);
            MemoryOStream out(chunk);
            ASSERT_TRUE(state->save(p, out.stream()));
            EXPECT_EQ(out.data(), expected);
            if (chunk == 7) {
                // Ceiling division: a 20-byte block gives (20 + 6) / 7 = 3 write calls, of 7, 7
                // and 6 bytes.
                EXPECT_EQ(out.calls().size(), (expected.size() + 6) / 7);
            }

            // Both values are moved away and the trace is reset. The checks after load can then
            // pass only if this load sent the saved block back.
            setEngineValue(s, sostra::kMainTune, -50.0f);
            setEngineValue(s, sostra::kMainPolyphony, 20.0f);
            s.engine.reset();
            // Reads use a bound other than the writes: chunk 7 reads up to 13 bytes a call, chunk
            // 1 reads 7, chunk 1000 reads 1006. Chunk 0 is passed on as 0.
            MemoryIStream in(out.data(), chunk == 0 ? 0 : chunk + 6);
            ASSERT_TRUE(state->load(p, in.stream()));
            // However many read calls it took, load hands the engine the whole block in one
            // set-state call.
            EXPECT_EQ(stateSizesSent(s), std::vector<int32_t>{static_cast<int32_t>(expected.size())});
            EXPECT_EQ(s.engineValue(sostra::kMainTune), tune);
            EXPECT_EQ(s.engineValue(sostra::kMainPolyphony), 5.0f);
            double value = 0.0;
            // The params extension must report the loaded tune too, not the value set before the
            // load.
            s.ext<clap_plugin_params_t>(CLAP_EXT_PARAMS)->get_value(p, sostra::kMainTune, &value);
            EXPECT_EQ(value, tune);
        }
    });
}

// Save and load share one bound, at least the engine's largest state: what
// is saved loads again, and load reads the stream to its end.
TEST(ClapState, LargeStatesSaveAndLoadBackAndOneBoundHoldsBothWays) {
    // Checked at compile time: the bound shared by save and load covers the largest state this
    // engine makes.
    static_assert(ENGINE_MAX_STATE_SIZE >= sostra::kStateMaximumSize);
    inSession([&](Session& s, const Machine& machine) {
        const clap_plugin_t* p = s.plugin();
        const auto* state = s.ext<clap_plugin_state_t>(CLAP_EXT_STATE);

        const struct {
            size_t size;
            uint64_t writeChunk;
            uint64_t readChunk;
        } cases[] = {{1u << 20, 65536, 100000}, {1u << 20, 0, 4096}, {sostra::kStateMaximumSize, 1u << 20, 3000000}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.size);
            s.engine.setStateSize(static_cast<int32_t>(c.size));
            setEngineValue(s, sostra::kMainTune, 42.0f);
            const std::vector<uint8_t> expected = engineState(s);
            ASSERT_EQ(expected.size(), c.size);
            MemoryOStream saved(c.writeChunk);
            ASSERT_TRUE(state->save(p, saved.stream()));
            EXPECT_EQ(saved.data(), expected);

            setEngineValue(s, sostra::kMainTune, -7.0f);
            s.engine.reset();
            MemoryIStream in(saved.data(), c.readChunk);
            EXPECT_TRUE(state->load(p, in.stream()));
            EXPECT_EQ(stateSizesSent(s), std::vector<int32_t>{static_cast<int32_t>(c.size)});
            EXPECT_EQ(s.engineValue(sostra::kMainTune), 42.0f);
            // Every byte of the stream was taken.
            EXPECT_EQ(in.position(), c.size);
            ASSERT_FALSE(in.calls().empty());
            // The final read returned 0, so load kept reading until the stream reported its end
            // rather than stopping at a known length.
            EXPECT_EQ(in.calls().back().result, 0) << "read to the end of the stream";
        }
        s.engine.setStateSize(0);

        // A stream one byte longer than the bound is refused, whatever its chunks.
        for (uint64_t chunk : {uint64_t{0}, uint64_t{1} << 20}) {
            SCOPED_TRACE(chunk);
            s.engine.reset();
            const size_t refusals = errorLines(machine, "CLAP state refused: more than ");
            // Zero bytes, one more than the bound. The refusal must come from the size alone,
            // before any block is sent.
            MemoryIStream over(std::vector<uint8_t>(ENGINE_MAX_STATE_SIZE + 1, 0), chunk);
            EXPECT_FALSE(state->load(p, over.stream()));
            EXPECT_TRUE(stateSizesSent(s).empty());
            EXPECT_EQ(errorLines(machine, "CLAP state refused: more than "), refusals + 1);
        }
    });
}

// A state larger than load takes back is not saved: nothing is written.
TEST(ClapState, SaveRefusesAStatePastTheBoundWithoutWriting) {
    inSession([&](Session& s) {
        // With RTLD_NOLOAD, dlopen returns a handle only if the library is already in the process.
        // Here the plug-in loaded it through the store's engine path, so this reaches the same
        // copy.
        void* engine = dlopen(OVERSIZE_STATE_ENGINE_PATH, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(engine, nullptr);
        auto setStateSize = reinterpret_cast<void (*)(int32_t)>(dlsym(engine, "oversizeEngine_setStateSize"));
        ASSERT_NE(setStateSize, nullptr);
        const auto* state = s.ext<clap_plugin_state_t>(CLAP_EXT_STATE);

        const struct {
            size_t size;
            bool saved;
        } cases[] = {{ENGINE_MAX_STATE_SIZE, true}, {ENGINE_MAX_STATE_SIZE + 1, false}, {ENGINE_MAX_STATE_SIZE * 2, false}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.size);
            setStateSize(static_cast<int32_t>(c.size));
            MemoryOStream out(1u << 20);
            EXPECT_EQ(state->save(s.plugin(), out.stream()), c.saved);
            EXPECT_EQ(out.data().size(), c.saved ? c.size : 0u);
            if (!c.saved) {
                // A refused save makes no write call at all, so the size is judged before anything
                // reaches the stream.
                EXPECT_TRUE(out.calls().empty());
            }
        }
        setStateSize(0);
        // Releases the reference that dlopen added.
        dlclose(engine);
    }, {.stores = {.enginePath = OVERSIZE_STATE_ENGINE_PATH}});
}

// Every refused load is told in the log.
TEST(ClapState, FailuresAnswerFalseAndNeverSendABrokenState) {
    inSession([&](Session& s, const Machine& machine) {
        const clap_plugin_t* p = s.plugin();
        const auto* state = s.ext<clap_plugin_state_t>(CLAP_EXT_STATE);
        // The good block is the source for the corrupt and short inputs. The tune is captured to
        // show that no refused load changes the engine.
        const std::vector<uint8_t> good = engineState(s);
        const float tune = s.engineValue(sostra::kMainTune);

        struct Load {
            const char* name;
            std::vector<uint8_t> bytes;
            uint64_t chunk;
            size_t failFrom;          // SIZE_MAX: no read error
            std::vector<int32_t> sent;  // sizes of the states the engine received
            std::string refusal;        // the E: line that tells it
        };
        std::vector<uint8_t> corrupt = good;
        // Flips one byte at offset 20, which relies on the block being longer than 20 bytes.
        corrupt[20] ^= 0xFF;
        const std::string engineRefused = "CLAP state refused: the engine refused the block of ";
        // Empty streams and read errors are refused before the engine sees anything. Corrupt,
        // short and one-byte blocks are sent once and refused by the engine. For "read error after
        // some bytes", calls 0 to 2 deliver 3 × 64 = 192 bytes before call 3 fails.
        const std::vector<Load> loads = {
            {"empty stream", {}, 0, SIZE_MAX, {}, "CLAP state refused: empty stream"},
            {"empty stream, read in pieces", {}, 1, SIZE_MAX, {}, "CLAP state refused: empty stream"},
            {"read error at once", good, 0, 0, {}, "CLAP state refused: the stream failed after 0 bytes"},
            {"read error after some bytes", good, 64, 3, {}, "CLAP state refused: the stream failed after 192 bytes"},
            {"engine refuses the block", corrupt, 100, SIZE_MAX, {static_cast<int32_t>(good.size())},
             engineRefused + std::to_string(good.size()) + " bytes"},
            {"a short block", std::vector<uint8_t>(good.begin(), good.begin() + 100), 0, SIZE_MAX, {100},
             engineRefused + "100 bytes"},
            {"one byte", {0x53}, 0, SIZE_MAX, {1}, engineRefused + "1 bytes"},
        };
        for (const Load& l : loads) {
            SCOPED_TRACE(l.name);
            s.engine.reset();
            const size_t refusals = errorLines(machine, l.refusal);
            MemoryIStream in(l.bytes, l.chunk);
            in.failFromCall(l.failFrom);
            EXPECT_FALSE(state->load(p, in.stream()));
            EXPECT_EQ(stateSizesSent(s), l.sent);
            EXPECT_EQ(s.engineValue(sostra::kMainTune), tune);
            EXPECT_EQ(errorLines(machine, l.refusal), refusals + 1);
        }
        // A null stream and a stream without a read function are both refused.
        EXPECT_FALSE(state->load(p, nullptr));
        clap_istream_t noRead{nullptr, nullptr};
        EXPECT_FALSE(state->load(p, &noRead));

        struct Save {
            const char* name;
            uint64_t chunk;
            size_t failFrom;
            bool engineFails;
            bool result;
            size_t writeCalls;
        };
        // With chunk 100 and failures from call 2, calls 0 and 1 write 200 bytes and call 3 fails.
        // Save stops there, making 3 calls in all. An engine failure makes no write call.
        const std::vector<Save> saves = {
            {"write error at once", 0, 0, false, false, 1},
            {"write error after some bytes", 100, 2, false, false, 3},
            {"engine fails", 0, SIZE_MAX, true, false, 0},
        };
        for (const Save& v : saves) {
            SCOPED_TRACE(v.name);
            // Only the case that asks for it makes the engine's get-state fail.
            if (v.engineFails) s.engine.failOpcode(ENGINE_GET_STATE, 6, SOSTRA_FAIL_ONCE);
            MemoryOStream out(v.chunk);
            out.failFromCall(v.failFrom);
            EXPECT_EQ(state->save(p, out.stream()), v.result);
            EXPECT_EQ(out.calls().size(), v.writeCalls);
        }
        // A null stream and a stream without a write function are both refused.
        EXPECT_FALSE(state->save(p, nullptr));
        clap_ostream_t noWrite{nullptr, nullptr};
        EXPECT_FALSE(state->save(p, &noWrite));
    });
}

} // namespace
} // namespace claptest
