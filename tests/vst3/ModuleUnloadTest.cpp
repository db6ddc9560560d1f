// A host that unloads the bundle ends the plug-in's log cleanly, so the next
// session keeps no dated copy of it.
#include "ProcessorTestSupport.h"

namespace vst3test {
namespace {


TEST(ModuleUnload, UnloadingTheBundleClosesItsLog) {
    inPreparedChild([&](const Machine& machine) {
        const std::string logName = vst3LogPath(machine).substr(machine.productFolder().size() + 1);
        for (int session = 0; session < 2; ++session) {
            SCOPED_TRACE(session);
            Session s = Session::open();
            ASSERT_NE(nullptr, s.plugin);
            s.plugin->teardown();
            ASSERT_TRUE(s.host->unload());
            // The module really left the process.
            EXPECT_EQ(nullptr, dlopen(kModulePath.c_str(), RTLD_NOW | RTLD_NOLOAD));

            const std::string log = testsupport::readFile(vst3LogPath(machine));
            ASSERT_GE(log.size(), 2u);
            EXPECT_EQ("\n@", log.substr(log.size() - 2));
        }
        EXPECT_EQ(machine.productFiles(), std::vector<std::string>{logName});
    });
}

} // namespace
} // namespace vst3test
