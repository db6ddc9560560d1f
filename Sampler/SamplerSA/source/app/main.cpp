// The standalone program's entry: takes the quit signals first, hands the
// arguments to the engine manager (which opens the log), raises the open-file
// limit, forces GTK onto X11 and runs the GTK application; the back end comes
// up from its start-up handler and goes down from the delegate's willTerminate.
#include "Application.h"
#include "DelegateAdapter.h"
#include "EngineManager.h"
#include "EngineOpcodes.h"
#include "GTKApplication.h"
#include "MyApplication.h"
#include "QuitSignals.h"
#include "System.h"
#include "VKRSConv.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Installs the delegate before main runs.
struct DelegateInstaller {
    DelegateInstaller() { Application::instance().setDelegate(new MyApplication()); }
};
DelegateInstaller g_delegateInstaller;

} // namespace

int main(int argc, char** argv) {
    // Before anything slow: a quit signal from now on is served once the main
    // loop runs, and the log is closed.
    QuitSignals quitSignals;
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<size_t>(argc > 0 ? argc : 0));
    for (int i = 0; i < argc; ++i) arguments.push_back(velkor::VKRSConvToUTF8(argv[i], velkor::UTF8));
    engineManagerOpcode(VE_ENGINE_APP_ARGUMENTS_SET, &arguments, nullptr, 0, 0, 0, 0.0f);

    velkor::System::setMaxFileHandles();
    setenv("GDK_BACKEND", "x11", 1);

    GTKApplication gtk;
    // Without a display (gone during the start) it ends as a lost one does.
    const int status = gtk.init(argc, argv) ? gtk.run() : EXIT_SUCCESS;
    if (DelegateAdapter* delegate = Application::instance().delegate()) delegate->willTerminate();
    return status;
}
