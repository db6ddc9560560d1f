// A host that unloads the module ends the plug-in's log cleanly, so the next
// session keeps no dated copy of it.
#include "ClapTestSupport.h"

#include <dlfcn.h>

namespace claptest {
namespace {


TEST(ClapModuleUnload, UnloadingTheModuleClosesItsLog) {
    inPreparedChild([&](const Machine& machine) {
        for (int session = 0; session < 2; ++session) {
            SCOPED_TRACE(session);
            Session s;
            ASSERT_TRUE(s.open());
            s.host->destroy();
            s.host.reset();
            s.module.reset();
            // The module really left the process.
            EXPECT_EQ(nullptr, dlopen(kModulePath.c_str(), RTLD_NOW | RTLD_NOLOAD));

            const std::string log = testsupport::readFile(clapLogPath(machine));
            ASSERT_GE(log.size(), 2u);
            EXPECT_EQ("\n@", log.substr(log.size() - 2));
        }
        // Only the log itself: no dated copy of an unclean one.
        EXPECT_EQ(machine.productFiles(), std::vector<std::string>{"orbitone DXQ_CLAP_clap_tests.log"});
    });
}

} // namespace
} // namespace claptest
