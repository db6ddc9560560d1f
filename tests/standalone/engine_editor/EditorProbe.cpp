// A small program that opens the module's editor inside a real Gtk::Application
// (the program's GTK layer) and reports what it saw, one "key=value" line
// each, for the window test. Its arguments after the program name are the
// program arguments the engine manager would hand out. Needs DISPLAY, the
// system stores and the stand-in engine, as the program does.
#include "AppArguments.h"
#include "Application.h"
#include "DelegateAdapter.h"
#include "FileDialog.h"
#include "GLibSourceManager.h"
#include "GTKApplication.h"
#include "Instance.h"
#include "Log.h"
#include "SMPLModule.h"
#include "StandinControl.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace velkor;

namespace {

const char* const kTitle = "Velkoria, Inc orbitone DXQ";

void report(const std::string& key, const std::string& value) {
    std::printf("%s=%s\n", key.c_str(), value.c_str());
    std::fflush(stdout);
}
void report(const std::string& key, long long value) { report(key, std::to_string(value)); }

// Runs fn once after ms on the main loop.
void after(int ms, std::function<void()> fn) {
    auto* held = new std::function<void()>(std::move(fn));
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(ms),
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        held, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Runs next on the main loop once ready() holds, looking every 50 ms; after
// 20 s it runs next anyway, which then reports what it sees.
void when(std::function<bool()> ready, std::function<void()> next, int looksLeft = 400) {
    if (ready() || looksLeft <= 0) {
        next();
        return;
    }
    after(50, [ready = std::move(ready), next = std::move(next), looksLeft]() mutable {
        when(std::move(ready), std::move(next), looksLeft - 1);
    });
}

// Whether the X window is shown, and its width (0 when it is not there).
bool viewable(Window w, int* width = nullptr) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    XWindowAttributes wa{};
    const bool there = w && XGetWindowAttributes(d, w, &wa);
    XCloseDisplay(d);
    if (width) *width = there ? wa.width : 0;
    return there && wa.map_state == IsViewable;
}

int countTitled(Display* d, Window w, const std::string& title) {
    int n = 0;
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
        if (title == name) ++n;
        XFree(name);
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i) n += countTitled(d, children[i], title);
        if (children) XFree(children);
    }
    return n;
}

int32_t callFromThread(SMPLModule* module, uint32_t id, int32_t a, int32_t b) {
    int32_t result = -1;
    std::thread([&] { result = SMPLModule::hostCallback(id, nullptr, nullptr, a, b, 0, 0.0f, module); }).join();
    return result;
}

struct Probe final : DelegateAdapter {
    Probe() : DelegateAdapter("editor probe", "1", "") {}

    Instance instance;
    SMPLModule* module = nullptr;
    testsupport::StandinControl engine;
    VFileDialogManager* manager = nullptr;
    int managerCalls = 0;
    size_t timersBefore = 0;
    size_t watchesBefore = 0;
    DialogClient first;
    DialogClient second;  // no completion
    int completions = 0;
    std::string chosen;
    int pendingAfterCompletion = -1;
    int waited = 0;

    void setFileDialogManager(VFileDialogManager* m) override {
        manager = m;
        ++managerCalls;
    }

    size_t events(int32_t opcode, int32_t index) const {
        size_t n = 0;
        for (const SostraTraceEntry& e : engine.calls(opcode))
            if (e.index == index) ++n;
        return n;
    }

    void didFinishLaunching() override {
        instance.init();
        timersBefore = GLibSourceManager::instance()->timerCount();
        watchesBefore = GLibSourceManager::instance()->watchCount();
        module = new SMPLModule;
        module->init(&instance, instance.getDSPInfo());
        engine = testsupport::StandinControl::bind(dlopen(STANDIN_ENGINE_PATH, RTLD_NOW | RTLD_NOLOAD));
        if (!engine.lib) {
            report("error", "engine not mapped");
            std::exit(3);
        }
        engine.reset();
        // The engine's first size answer fails (0 x 0); the second is its real size.
        if (std::getenv("EDITOR_PROBE_ZERO_SIZE")) engine.failOpcode(ENGINE_EDITOR_GET_SIZE, 1, SOSTRA_FAIL_ONCE);
        report("showUI", module->showUI(nullptr) ? 1 : 0);

        std::string calls;
        for (const SostraTraceEntry& e : engine.trace()) {
            if (e.opcode == ENGINE_EDITOR_FD_EVENT || e.opcode == ENGINE_EDITOR_TIMER_EVENT) continue;
            if (!calls.empty()) calls += ',';
            calls += std::to_string(e.opcode);
            if (e.opcode == ENGINE_SET_HOST_CALLBACK) {
                report("callbackIsHostCallback",
                       e.callback == reinterpret_cast<void*>(&SMPLModule::hostCallback) ? 1 : 0);
                report("callbackUserIsModule", e.callbackUser == module ? 1 : 0);
                report("callbackFlags", e.callbackFlags);
            }
            if (e.opcode == ENGINE_EDITOR_OPEN) {
                report("openExtraB", e.extraB);
                report("openParentIsWindow",
                       e.parentWindow == GTKApplication::getWindowXID(module->window()) ? 1 : 0);
            }
            if (e.opcode == ENGINE_SET_STATE) report("stateSize", e.stateSize);
        }
        report("calls", calls);
        report("managerIsModule", manager == static_cast<VFileDialogManager*>(module) ? 1 : 0);
        report("editorTimer", module->editorTimerId() > 0 ? 1 : 0);

        // A file dialog run through the module; its completion opens the next
        // one, which has no completion.
        first.manager = module;
        first.callback = [this](const std::vector<std::string>& paths) {
            ++completions;
            chosen = paths.empty() ? std::string() : paths[0];
            second.manager = module;
            openFileDialog("Second", "sostra", "/", true, &second);
            // Seen once the timer's handling has ended, before any later
            // tick of that timer (a loaded machine may make one due by then).
            g_idle_add_full(
                G_PRIORITY_HIGH,
                [](gpointer data) -> gboolean {
                    auto* self = static_cast<Probe*>(data);
                    self->pendingAfterCompletion = self->module->hasPendingDialog() ? 1 : 0;
                    return G_SOURCE_REMOVE;
                },
                this, nullptr);
        };
        openFileDialog("First", "sostra", "/", true, &first);
        report("dialogPending", module->hasPendingDialog() ? 1 : 0);
        report("canOpenWhilePending",
               module->canOpenDialog("Other", nullptr, "/", true, nullptr) ? 1 : 0);
        // The editor shown in a window at its size, and its timer run once.
        when(
            [this] {
                int width = 0;
                viewable(GTKApplication::getWindowXID(module->window()), &width);
                const int timer = engine.editorTimerId(module->editorHandle());
                return width == 720 && viewable(engine.editorWindow(module->editorHandle())) &&
                       events(ENGINE_EDITOR_TIMER_EVENT, timer) > 0;
            },
            [this] { checkWindow(); });
    }

    void checkWindow() {
        Display* d = XOpenDisplay(nullptr);
        const Window xid = GTKApplication::getWindowXID(module->window());
        const Window editor = engine.editorWindow(module->editorHandle());
        report("titled", countTitled(d, DefaultRootWindow(d), kTitle));
        XWindowAttributes wa{};
        if (XGetWindowAttributes(d, xid, &wa)) report("windowWidthAtStart", wa.width);
        if (editor && XGetWindowAttributes(d, editor, &wa)) {
            report("editorX", wa.x);
            report("editorY", wa.y);
            report("editorViewable", wa.map_state == IsViewable ? 1 : 0);
        }
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (editor && XQueryTree(d, editor, &root, &parent, &children, &count)) {
            report("editorParentIsWindow", parent == xid ? 1 : 0);
            if (children) XFree(children);
        }
        XCloseDisplay(d);
        const int engineTimer = engine.editorTimerId(module->editorHandle());
        report("engineTimerEvents", events(ENGINE_EDITOR_TIMER_EVENT, engineTimer) > 0 ? 1 : 0);
        report("engineTimerMapped", timerMapped(engineTimer) ? 1 : 0);

        // From another thread: the request waits for the main loop.
        report("threadCreateResult", callFromThread(module, HOST_CREATE_TIMER, 77, 40));
        report("threadCreateMappedAtOnce", SMPLModule::engineTimers().size() > 1 ? 1 : 0);
        report("threadResizeResult", callFromThread(module, HOST_RESIZE_EDITOR, 900, 600));
        // Both requests carried out on the main loop, the timer run once.
        when(
            [this] {
                int width = 0;
                viewable(GTKApplication::getWindowXID(module->window()), &width);
                return timerMapped(77) && events(ENGINE_EDITOR_TIMER_EVENT, 77) > 0 && width == 900;
            },
            [this] { checkThreadRequests(); });
    }

    static bool timerMapped(int engineTimer) {
        for (const auto& [gtkId, engineId] : SMPLModule::engineTimers())
            if (engineId == engineTimer) return true;
        return false;
    }

    void checkThreadRequests() {
        const bool mapped = timerMapped(77);
        report("threadTimerMapped", mapped ? 1 : 0);
        report("threadTimerEvents", events(ENGINE_EDITOR_TIMER_EVENT, 77) > 0 ? 1 : 0);
        Display* d = XOpenDisplay(nullptr);
        XWindowAttributes wa{};
        if (XGetWindowAttributes(d, GTKApplication::getWindowXID(module->window()), &wa))
            report("windowWidth", wa.width);
        XCloseDisplay(d);
        report("threadDestroyResult", callFromThread(module, HOST_DESTROY_TIMER, 77, 0));
        after(300, [this] { waitForDialogs(); });
    }

    // The editor timer polls the dialogs once a second.
    void waitForDialogs() {
        // The timer's end, asked for from the other thread, has run too.
        const bool settled = completions == 1 && pendingAfterCompletion != -1 && !module->hasPendingDialog() &&
                             !timerMapped(77);
        if (!settled && ++waited < 200) {
            after(100, [this] { waitForDialogs(); });
            return;
        }
        report("dialogCompletions", completions);
        report("dialogChosen", chosen);
        report("dialogPendingAfterCompletion", pendingAfterCompletion);
        report("dialogPendingAtEnd", module->hasPendingDialog() ? 1 : 0);
        destroyModule();
    }

    void destroyModule() {
        report("threadTimerMappedAfterDestroy", timerMapped(77) ? 1 : 0);
        // A timer the engine leaves behind must end with the module too.
        SMPLModule::hostCallback(HOST_CREATE_TIMER, nullptr, nullptr, 78, 20, 0, 0.0f, module);
        delete module;
        module = nullptr;
        engine.reset();
        report("managerAfterDelete", manager ? 1 : 0);
        report("managerCalls", managerCalls);
        report("activeListenersAfterDelete",
               SMPLModule::activeTimerListener() || SMPLModule::activeFDListener() ? 1 : 0);
        after(600, [this] { checkAfterDestroy(); });
    }

    void checkAfterDestroy() {
        report("timersLeft", static_cast<long long>(GLibSourceManager::instance()->timerCount() - timersBefore));
        report("watchesLeft", static_cast<long long>(GLibSourceManager::instance()->watchCount() - watchesBefore));
        report("engineTimersLeft", static_cast<long long>(SMPLModule::engineTimers().size()));
        report("editorCallsAfterDelete", static_cast<long long>(engine.trace().size()));
        report("done", 1);
        Application::instance().quit();
    }
};

} // namespace

int main(int argc, char** argv) {
    setenv("GDK_BACKEND", "x11", 1);
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i]);
    editortest::setAppArguments(arguments);
    ConsoleLogger logger;
    if (const char* log = std::getenv("EDITOR_PROBE_LOG")) logger.open(log);
    Application::instance().setDelegate(new Probe);
    GTKApplication app;
    app.init(1, argv);
    return app.run();
}
