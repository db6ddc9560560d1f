// The CLAP shell's own cost per block: the module's process call through the
// test host, beside the stand-in engine's bare render of the same events on
// an instance of its own, measured in the same run. The shell's cost is the
// difference (counter "shell_ns").
//
// Runs as root: the engine is registered in the system stores of a private
// /opt (a tmpfs in the process's own mount namespace).
#include "../BenchSupport.h"
#include "ClapTestHost.h"
#include "SostraInterface.h"
#include "TestControl.h"
#include "TestSupport.h"
#include "TransportInfo.h"

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace velkor;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kFrames = 512;
constexpr double kRate = 48000.0;

// Note on / note off pairs spread over the block.
struct Block {
    clap_test::InputEvents clap;
    std::unique_ptr<EngineEventList> engine = std::make_unique<EngineEventList>();
};

std::unique_ptr<Block> makeBlock(int count) {
    auto block = std::make_unique<Block>();
    for (int i = 0; i < count; ++i) {
        const auto key = static_cast<int16_t>(36 + (i / 2) % 48);
        const auto offset = static_cast<uint32_t>(static_cast<uint64_t>(i) * kFrames / std::max(count, 1));
        const bool on = i % 2 == 0;
        block->clap.add(clap_test::makeNote(on ? CLAP_EVENT_NOTE_ON : CLAP_EVENT_NOTE_OFF, offset, -1, 0, 0, key, 0.8));
        EngineEvent e{};
        e.kind = on ? EVENT_NOTE_ON : EVENT_NOTE_OFF;
        e.id = key;
        e.value = 0.8f;
        e.noteId = key;
        e.sampleOffset = static_cast<int32_t>(offset);
        block->engine->addEvent(e);
    }
    return block;
}

struct Rig {
    std::unique_ptr<clap_test::ClapModule> module;
    clap_test::TestHost host;
    SostraOpcodeProc op = nullptr;
    void* engine = nullptr;  // the bare instance
    std::vector<float> left = std::vector<float>(kFrames), right = std::vector<float>(kFrames);
    TransportInfo transport{};
    std::map<int, std::unique_ptr<Block>> blocks;
    std::string error;

    bool open() {
        module = clap_test::ClapModule::load(CLAP_MODULE_PATH, &error);
        if (!module) return false;
        if (!host.createPlugin(*module, module->descriptor(0)->id) || !host.init() || !host.activate(kRate, 1, kFrames) ||
            !host.startProcessing())
            return fail("the plug-in did not start");
        void* lib = dlopen(STANDIN_ENGINE_PATH, RTLD_NOW | RTLD_NOLOAD);
        if (!lib) return fail("the stand-in engine is not loaded");
        op = reinterpret_cast<SostraOpcodeProc>(dlsym(lib, "sostraOpcode"));
        static const std::string dataFolder = STANDIN_ENGINE_DATA_DIR;
        EngineCreateParams create;
        create.createValue1 = ENGINE_CREATE_VALUE_1;
        create.createValue2 = ENGINE_CREATE_VALUE_2;
        create.hostFormatWord = HOST_FORMAT_WORD_CLAP;
        create.dataFolder = dataFolder.c_str();
        create.interfaceWord = ENGINE_INTERFACE_WORD;
        create.secondFolder = ENGINE_SECOND_FOLDER;
        if (!op || op(nullptr, ENGINE_CREATE, &create, &engine, nullptr, 0, 0.0f, 0, 0) != 0 || !engine)
            return fail("no bare engine instance");
        if (op(engine, ENGINE_SET_SAMPLE_RATE, nullptr, nullptr, nullptr, static_cast<int32_t>(kRate), 0.0f, kFrames,
               0) != 0 ||
            op(engine, ENGINE_START, nullptr, nullptr, nullptr, 0, 0.0f, 0, 0) != 0)
            return fail("the bare engine did not start");
        transport.initialise();
        return true;
    }
    bool fail(const char* why) {
        error = why;
        return false;
    }
    Block& block(int count) {
        auto& b = blocks[count];
        if (!b) b = makeBlock(count);
        return *b;
    }
    void renderBare(EngineEventList& events) {
        float* outputs[2] = {left.data(), right.data()};
        RenderRequest request;
        request.events = &events;
        request.outputs = outputs;
        request.transport = &transport;
        request.frames = kFrames;
        op(engine, ENGINE_RENDER, &request, nullptr, nullptr, 0, 0.0f, 0, 0);
    }
};

Rig* g_rig = nullptr;

void BM_ClapBlock(benchmark::State& state) {
    Rig& rig = *g_rig;
    Block& block = rig.block(static_cast<int>(state.range(0)));
    double processNs = 0.0;
    double renderNs = 0.0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        rig.host.process(kFrames, &block.clap, nullptr);
        const auto t1 = Clock::now();
        rig.renderBare(*block.engine);
        const auto t2 = Clock::now();
        const double process = std::chrono::duration<double, std::nano>(t1 - t0).count();
        processNs += process;
        renderNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
        state.SetIterationTime(process * 1e-9);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["process_ns"] = processNs / n;
    state.counters["engine_render_ns"] = renderNs / n;
    state.counters["shell_ns"] = (processNs - renderNs) / n;
    state.counters["events"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_ClapBlock)->Arg(0)->Arg(64)->Arg(2048)->UseManualTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    testsupport::TempDir home;
    if (!benchsupport::privateMachine(home)) {
        std::fprintf(stderr, "bench_clap needs root for a private /opt\n");
        return 1;
    }
    Rig rig;
    if (!rig.open()) {
        std::fprintf(stderr, "bench_clap: %s\n", rig.error.c_str());
        return 1;
    }
    g_rig = &rig;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_rig = nullptr;
    return 0;
}
