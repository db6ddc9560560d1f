// The processor's holder side, in process: the parameter the engine's
// editor is moving is not sent back, the frame counter follows what was
// rendered, and the records are freed once (the sanitizer build checks).
#include "ProcessorTestSupport.h"

#include "HolderRegistry.h"
#include "ZUNOWrapper.h"

namespace vst3test {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

TEST(ProcessorHolder, SkipsTheEditedParameterAndCountsRenderedFrames) {
    inPreparedChild([&] {
        vst3host::TestHost host;
        FUnknown* unknown = velkor::PlugProcessor::createInstance(nullptr);
        ASSERT_NE(unknown, nullptr);
        auto* processor = static_cast<velkor::PlugProcessor*>(static_cast<IAudioProcessor*>(unknown));
        ASSERT_EQ(kResultOk, processor->initialize(static_cast<IHostApplication*>(&host.application())));
        ASSERT_NE(processor->m_wrapper, nullptr);
        ASSERT_NE(processor->m_transport, nullptr);
        velkor::ZUNOWrapper* wrapper = processor->m_wrapper.get();
        // A second initialisation changes nothing.
        EXPECT_EQ(kResultFalse, processor->initialize(static_cast<IHostApplication*>(&host.application())));
        EXPECT_EQ(wrapper, processor->m_wrapper.get());
        ProcessSetup setup{kRealtime, kSample32, 1024, 44100.0};
        ASSERT_EQ(kResultOk, processor->setupProcessing(setup));

        EngineView engine = EngineView::attach();
        engine.standin.reset();
        processor->m_editedParameter = 4;
        vst3host::ProcessBlock block(1024);
        block.setFrames(300);
        block.parameters().add(4, 0, 0.5);
        block.parameters().add(5, 0, 0.5);
        EXPECT_EQ(kResultOk, processor->process(block.data()));
        auto sets = engine.calls(ENGINE_SET_PARAMETER);
        ASSERT_EQ(1u, sets.size());
        EXPECT_EQ(5, sets[0].index);
        processor->m_editedParameter = -1;
        engine.standin.reset();
        EXPECT_EQ(kResultOk, processor->process(block.data()));
        EXPECT_EQ(2u, engine.calls(ENGINE_SET_PARAMETER).size());

        // Frames count when rendered into; a call without output pair does not.
        block.clearQueues();
        block.setFrames(100);
        processor->process(block.data());
        EXPECT_EQ(700, processor->m_sampleCount);
        block.outputBus(0).numChannels = 1;
        processor->process(block.data());
        EXPECT_EQ(700, processor->m_sampleCount);

        const void* holder = static_cast<velkor::ZUNOWrapperHolder*>(processor);
        EXPECT_TRUE(velkor::HolderRegistry::isLive(holder));
        EXPECT_EQ(1, engine.standin.instanceCount());
        processor->terminate();
        unknown->release();
        EXPECT_FALSE(velkor::HolderRegistry::isLive(holder));
        EXPECT_EQ(0, engine.standin.instanceCount());
    });
}

} // namespace
} // namespace vst3test
