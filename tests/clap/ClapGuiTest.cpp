// The gui extension with the engine's editor. Without a display the
// stand-in's editor reads commands from a pipe, which the host watches like
// any descriptor; with one (Xvfb) it is a real X11 child window.
#include "ClapTestSupport.h"
#include "Xvfb.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <cstring>

namespace claptest {
namespace {


// Returns the handle from the first trace entry that records an editor, or null if none does.
// Because engine.reset() clears the trace, callers must look the handle up before the next reset.
void* editorHandle(const Session& s) {
    for (const SostraTraceEntry& e : s.engine.trace())
        if (e.handleKind == SOSTRA_HANDLE_EDITOR) return e.handle;
    return nullptr;
}

// Types a command into the pipe editor and lets the host's main loop see its descriptor.
void command(Session& s, void* editor, int fd, const std::string& line) {
    // The editor reads whole lines, so the newline is what completes the command.
    const std::string text = line + "\n";
    // The command goes to this editor's pipe through the engine's descriptor for it. A short write
    // fails the test, and the ASSERT returns only from this helper.
    ASSERT_EQ(write(s.engine.editorCommandFd(editor), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    // Makes the host report fd as readable, so the plug-in's fd callback runs the editor and it
    // reads the command just written.
    ASSERT_TRUE(s.host->fireFd(fd, CLAP_POSIX_FD_READ));
}

// Only the lower-case "x11" api, embedded and not floating, is supported. Upper case, other apis,
// floating windows and a null api are all refused.
TEST(ClapGui, AnswersForEmbeddedX11Only) {
    inSession([&](Session& s) {
        const clap_plugin_t* p = s.plugin();
        const auto* gui = s.ext<clap_plugin_gui_t>(CLAP_EXT_GUI);
        // Clears the trace so the final check can show that none of the calls below reached the
        // engine.
        s.engine.reset();
        const struct {
            const char* api;
            bool floating;
            bool supported;
        } apis[] = {{"x11", false, true},     {"x11", true, false},     {"wayland", false, false},
                    {"win32", false, false},  {"X11", false, false},    {nullptr, false, false}};
        for (const auto& a : apis) {
            SCOPED_TRACE(a.api ? a.api : "null");
            SCOPED_TRACE(a.floating);
            EXPECT_EQ(gui->is_api_supported(p, a.api, a.floating), a.supported);
            // create answers just as is_api_supported does. Even the accepted x11 create sends
            // nothing to the engine, as the empty opcode list at the end shows.
            EXPECT_EQ(gui->create(p, a.api, a.floating), a.supported);
        }
        const char* api = nullptr;
        // floating starts as true so the test can see it overwritten with false.
        bool floating = true;
        ASSERT_TRUE(gui->get_preferred_api(p, &api, &floating));
        EXPECT_STREQ(api, "x11");
        EXPECT_FALSE(floating);
        // A null api out-pointer is refused.
        EXPECT_FALSE(gui->get_preferred_api(p, nullptr, &floating));

        // Scale, show and hide are accepted without an editor. Everything about resizing is
        // refused, so the editor's size is fixed from the host's side.
        EXPECT_TRUE(gui->set_scale(p, 2.0));
        EXPECT_TRUE(gui->show(p));
        EXPECT_TRUE(gui->hide(p));
        EXPECT_FALSE(gui->can_resize(p));
        clap_gui_resize_hints_t hints{};
        EXPECT_FALSE(gui->get_resize_hints(p, &hints));
        uint32_t w = 100, h = 100;
        EXPECT_FALSE(gui->adjust_size(p, &w, &h));
        EXPECT_FALSE(gui->set_size(p, 800, 600));
        clap_window_t window{"x11", {}};
        window.x11 = 42;
        // 42 is an arbitrary window id: transient parenting is refused whatever the window.
        EXPECT_FALSE(gui->set_transient(p, &window));
        gui->suggest_title(p, "title");
        // A null width pointer is refused.
        EXPECT_FALSE(gui->get_size(p, nullptr, &h));

        clap_window_t win32{"win32", {}};
        // set_parent refuses a window of another api and a null window.
        EXPECT_FALSE(gui->set_parent(p, &win32));
        EXPECT_FALSE(gui->set_parent(p, nullptr));
        gui->destroy(p);  // no editor yet
        EXPECT_TRUE(s.opcodes().empty());
    });
}

TEST(ClapGui, TheEditorOpensInTheParentAndBorrowsTheHostsLoop) {
    inSession([&](Session& s) {
        const clap_plugin_t* p = s.plugin();
        const auto* gui = s.ext<clap_plugin_gui_t>(CLAP_EXT_GUI);
        // Fixes the id of the next timer the host hands out, so the exact timer map can be checked
        // below.
        s.host->setNextTimerId(7);
        s.engine.reset();
        s.host->clearCalls();

        // The size is asked for first: that creates the editor.
        uint32_t width = 0, height = 0;
        ASSERT_TRUE(gui->get_size(p, &width, &height));
        EXPECT_EQ(width, 720u);
        EXPECT_EQ(height, 440u);
        std::vector<SostraTraceEntry> t = s.engine.trace();
        // get_size on a fresh plug-in creates the editor first, so the trace holds the create
        // followed by the size query.
        ASSERT_EQ(s.opcodes(), (std::vector<int32_t>{ENGINE_EDITOR_CREATE, ENGINE_EDITOR_GET_SIZE}));
        // The editor is created from Product.xml in the data directory.
        EXPECT_EQ(std::string(t[0].text), kDataDir + "/Product.xml");
        // Taken now because the next engine.reset() clears the trace it is found in.
        void* editor = editorHandle(s);
        ASSERT_NE(editor, nullptr);

        s.engine.reset();
        clap_window_t window{"x11", {}};
        // An arbitrary X window id, checked below to reach the engine unchanged as parentWindow.
        window.x11 = 0x2a00017;
        ASSERT_TRUE(gui->set_parent(p, &window));
        t = s.engine.trace();
        ASSERT_EQ(s.opcodes(), (std::vector<int32_t>{ENGINE_EDITOR_OPEN, ENGINE_EDITOR_ATTACH}));
        EXPECT_EQ(t[0].parentWindow, 0x2a00017u);
        EXPECT_EQ(t[0].extraB, 8);
        // The attach is for the editor that get_size created, so set_parent reuses it instead of
        // making another.
        EXPECT_EQ(t[1].ptrA, editor);

        // Headless: the editor watches its command pipe and runs a timer.
        const std::map<int, clap_posix_fd_flags_t> fds = s.host->fds();
        // Exactly one descriptor is watched, for both read and error.
        ASSERT_EQ(fds.size(), 1u);
        const int fd = fds.begin()->first;
        EXPECT_EQ(fds.begin()->second, static_cast<clap_posix_fd_flags_t>(CLAP_POSIX_FD_READ | CLAP_POSIX_FD_ERROR));
        // One host timer with the id fixed above and a 50 ms period.
        EXPECT_EQ(s.host->timers(), (std::map<clap_id, uint32_t>{{7, 50}}));

        s.engine.reset();
        // Firing the host's timer and descriptor forwards each to the engine.
        s.host->fireTimer(7);
        s.host->fireFd(fd, CLAP_POSIX_FD_READ);
        t = s.engine.trace();
        ASSERT_EQ(t.size(), 2u);
        EXPECT_EQ(t[0].opcode, ENGINE_EDITOR_TIMER_EVENT);
        // The timer event carries the engine's own timer id for this editor, not the host's id 7.
        EXPECT_EQ(t[0].index, s.engine.editorTimerId(editor));
        EXPECT_EQ(t[1].opcode, ENGINE_EDITOR_FD_EVENT);
        EXPECT_EQ(t[1].index, fd);

        // A key asks for a larger window.
        s.host->clearCalls();
        command(s, editor, fd, "key");
        // The key command asks the host for 1080 by 660, which is 1.5 times 720 by 440. get_size
        // then reports that new size.
        EXPECT_EQ(callsNamed(*s.host, {"gui.request_resize"}), std::vector<std::string>{"gui.request_resize(1080, 660)"});
        ASSERT_TRUE(gui->get_size(p, &width, &height));
        EXPECT_EQ(width, 1080u);
        EXPECT_EQ(height, 660u);

        // Closing the editor takes its timer and descriptor back from the host.
        s.engine.reset();
        s.host->clearCalls();
        gui->destroy(p);
        // The editor is detached before it is destroyed, and its timer and descriptor are
        // unregistered from the host.
        EXPECT_EQ(s.opcodes(), (std::vector<int32_t>{ENGINE_EDITOR_DETACH, ENGINE_EDITOR_DESTROY}));
        EXPECT_TRUE(s.host->timers().empty());
        EXPECT_TRUE(s.host->fds().empty());
        s.engine.reset();
        // A second destroy and a fire of the stale timer 7 reach nothing.
        gui->destroy(p);
        s.host->fireTimer(7);
        EXPECT_TRUE(s.opcodes().empty());

        // An editor left open goes with the plug-in, before its engine.
        ASSERT_TRUE(gui->set_parent(p, &window));
        s.engine.reset();
        s.host->destroy();
        // Destroying the plug-in closes the editor before it removes the host callback and
        // destroys the engine.
        EXPECT_EQ(s.opcodes(), (std::vector<int32_t>{ENGINE_EDITOR_DETACH, ENGINE_EDITOR_DESTROY,
                                                     ENGINE_REMOVE_HOST_CALLBACK, ENGINE_DESTROY}));
        EXPECT_TRUE(s.host->timers().empty());
        EXPECT_TRUE(s.host->fds().empty());
    });
}

TEST(ClapGui, EditsInTheEngineEditorReachTheHostAsGestures) {
    inSession([&](Session& s) {
        const clap_plugin_t* p = s.plugin();
        const auto* gui = s.ext<clap_plugin_gui_t>(CLAP_EXT_GUI);
        clap_window_t window{"x11", {}};
        window.x11 = 1;
        ASSERT_TRUE(gui->set_parent(p, &window));
        void* editor = editorHandle(s);
        const int fd = s.host->fds().begin()->first;
        // The session is started at 48000 Hz with 256-frame blocks, so each edit below ends up in
        // the next 256-frame block.
        ASSERT_TRUE(s.start(48000, 256));

        const uint16_t begin = CLAP_EVENT_PARAM_GESTURE_BEGIN, value = CLAP_EVENT_PARAM_VALUE,
                       end = CLAP_EVENT_PARAM_GESTURE_END;
        // Id of the wave parameter of layer 0.
        const int wave = sostra::layerParameter(0, sostra::kLayerWave);
        const struct {
            const char* command;
            clap_id param;
            double sent;
            float engine;
        } edits[] = {
            {"drag 0 0.25", sostra::kMainVolume, 0.25, 0.25f},
            {"drag 7 0", sostra::kMainVoiceSteal, 0.0, 0.0f},
            {"drag 7 1", sostra::kMainVoiceSteal, 1.0, 1.0f},
            {"drag 33 2.4", static_cast<clap_id>(wave), 2.0, 2.0f},
            {"drag 5 -250", sostra::kMainTune, -100.0, -100.0f},
        };
        // Each row names a command, the parameter it edits, the value the host should receive and
        // the value the engine should hold. The last two rows bring values back into range: 2.4
        // becomes 2.0 for the wave, and -250 becomes -100 for tune.
        for (const auto& e : edits) {
            SCOPED_TRACE(e.command);
            s.host->clearCalls();
            // Each drag asks the host for a flush, and the engine already holds the new value
            // before any block is processed.
            command(s, editor, fd, e.command);
            EXPECT_GE(s.host->countCalls("params.request_flush"), 1u);
            EXPECT_EQ(s.engineValue(static_cast<int>(e.param)), e.engine);
            OutputEvents out;
            // The next block sends the edit as a gesture: begin, value, end.
            s.host->process(256, nullptr, &out);
            EXPECT_EQ(paramEvents(out), (std::vector<ParamEvent>{{begin, e.param, 0}, {value, e.param, e.sent},
                                                                 {end, e.param, 0}}));
            double hostValue = -1.0;
            ASSERT_TRUE(s.ext<clap_plugin_params_t>(CLAP_EXT_PARAMS)->get_value(p, e.param, &hostValue));
            // The params extension then reports the same value the host was sent.
            EXPECT_EQ(hostValue, e.sent);
        }
        // A parameter the editor does not show is not editable there.
        s.host->clearCalls();
        command(s, editor, fd, "drag 10 3");
        // No flush request means no gesture was queued for the host.
        EXPECT_EQ(s.host->countCalls("params.request_flush"), 0u);
    });
}

// Under a real X server: the editor becomes a child of the host's window.
TEST(ClapGui, UnderXvfbTheEditorIsAChildOfTheHostWindow) {
    testsupport::Xvfb xvfb;
    // Skips the test when no X server can be started.
    if (!xvfb.start()) GTEST_SKIP() << xvfb.error();
    inPreparedChild([&] {
        // DISPLAY points the plug-in's own X connection at the same server as the test's
        // connection.
        setenv("DISPLAY", xvfb.display().c_str(), 1);
        Display* display = XOpenDisplay(xvfb.display().c_str());
        ASSERT_NE(display, nullptr);
        // An 800 by 600 parent window. It is mapped and synced so it exists on the server before
        // its id is passed to the plug-in.
        const Window parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 800, 600, 0, 0, 0);
        XMapWindow(display, parent);
        XSync(display, False);

        Session s;
        ASSERT_TRUE(s.open());
        const clap_plugin_t* p = s.plugin();
        const auto* gui = s.ext<clap_plugin_gui_t>(CLAP_EXT_GUI);
        ASSERT_TRUE(gui->create(p, "x11", false));
        uint32_t width = 0, height = 0;
        ASSERT_TRUE(gui->get_size(p, &width, &height));
        clap_window_t window{"x11", {}};
        window.x11 = parent;
        ASSERT_TRUE(gui->set_parent(p, &window));
        ASSERT_TRUE(gui->show(p));
        void* editor = editorHandle(s);
        // editorWindow and editorSync are optional hooks of the engine, and both are needed here.
        ASSERT_TRUE(s.engine.editorWindow && s.engine.editorSync);
        // The editor's requests must have been processed by the server before the tree and
        // attributes are queried.
        ASSERT_EQ(s.engine.editorSync(editor), 0);
        const Window child = s.engine.editorWindow(editor);
        ASSERT_NE(child, 0u);

        Window root = 0, found = 0;
        Window* children = nullptr;
        unsigned count = 0;
        // XQueryTree reports the child's parent in found. The list of the child's own children is
        // not needed, so it is freed.
        ASSERT_TRUE(XQueryTree(display, child, &root, &found, &children, &count));
        if (children) XFree(children);
        EXPECT_EQ(found, parent);
        XWindowAttributes attributes{};
        ASSERT_TRUE(XGetWindowAttributes(display, child, &attributes));
        // The X window has exactly the size that get_size reported.
        EXPECT_EQ(static_cast<uint32_t>(attributes.width), width);
        EXPECT_EQ(static_cast<uint32_t>(attributes.height), height);
        // The X connection's descriptor is watched by the host.
        EXPECT_EQ(s.host->fds().size(), 1u);
        // One timer is registered here, as in the pipe case.
        EXPECT_EQ(s.host->timers().size(), 1u);

        gui->destroy(p);
        // The sync lets the editor's teardown finish before the host's descriptors are checked.
        XSync(display, False);
        EXPECT_TRUE(s.host->fds().empty());
        s.host->destroy();
        // The parent window is destroyed only after the plug-in has let go of its child.
        XDestroyWindow(display, parent);
        XCloseDisplay(display);
    });
}

} // namespace
} // namespace claptest
