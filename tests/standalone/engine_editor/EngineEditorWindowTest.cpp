// The editor in a real window: the probe program runs the GTK layer on a
// private X server with the stand-in engine, and this test reads its report.
#include "EngineEditorTestSupport.h"

#include "Xvfb.h"

#include <sys/wait.h>

#include <cstdio>

namespace editortest {
namespace {


const std::string kProbePath = EDITOR_PROBE_PATH;

// The probe's "key=value" lines.
std::map<std::string, std::string> runProbe(const std::string& display, const std::string& logPath,
                                            const std::vector<std::string>& arguments, bool zeroSize, int& status) {
    std::string command = std::string(zeroSize ? "EDITOR_PROBE_ZERO_SIZE=1 " : "") + "DISPLAY='" + display +
                          "' EDITOR_PROBE_LOG='" + logPath +
                          "' timeout -s KILL 90 dbus-run-session -- '" + kProbePath + "'";
    for (const std::string& a : arguments) command += " '" + a + "'";
    command += " 2>'" + logPath + ".err'";
    std::map<std::string, std::string> report;
    FILE* out = ::popen(command.c_str(), "r");
    if (!out) return report;
    char line[1024];
    while (std::fgets(line, sizeof line, out)) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        const size_t eq = text.find('=');
        if (eq != std::string::npos) report[text.substr(0, eq)] = text.substr(eq + 1);
    }
    status = ::pclose(out);
    return report;
}

std::string opcodes(std::initializer_list<int32_t> codes) {
    std::string text;
    for (int32_t c : codes) {
        if (!text.empty()) text += ',';
        text += std::to_string(c);
    }
    return text;
}

TEST(EngineEditorWindow, EditorOpensEmbeddedAndEndsWithItsModule) {
    struct Case {
        const char* name;
        bool stateArgument;  // a state file named on the command line
        bool zeroSize;       // the engine's first size answer is 0 x 0
    };
    for (const Case& c : {Case{"no argument", false, false}, Case{"state file argument", true, false},
                          Case{"size known only after attaching", false, true}}) {
        SCOPED_TRACE(c.name);
        Machine machine;
        testsupport::TempDir files;
        EXPECT_IN_CHILD([&] {
            Session session(machine);
            testsupport::Xvfb xvfb;
            ASSERT_TRUE(xvfb.start()) << xvfb.error();
            machine.zenity.setAnswer(files / "chosen.sostra\n");
            std::vector<std::string> arguments;
            size_t stateSize = 0;
            if (c.stateArgument) {
                auto module = session.loadModule();
                StateMaker maker(*module);
                const std::string state = maker.state(0.3f);
                stateSize = state.size();
                arguments.push_back(files.file("start.sostra", state));
            }
            int status = -1;
            const std::string log = files / "probe.log";
            const auto r = runProbe(xvfb.display(), log, arguments, c.zeroSize, status);
            EXPECT_EQ(status, 0) << testsupport::readFile(log + ".err");
            ASSERT_EQ(r.count("done"), 1u) << testsupport::readFile(log + ".err");

            EXPECT_EQ(r.at("showUI"), "0");
            const std::string shown = opcodes({ENGINE_EDITOR_CREATE, ENGINE_EDITOR_GET_SIZE, ENGINE_SET_HOST_CALLBACK,
                                               ENGINE_EDITOR_OPEN, ENGINE_EDITOR_ATTACH, ENGINE_EDITOR_GET_SIZE});
            std::string calls = shown;
            if (c.stateArgument) calls += ',' + std::to_string(ENGINE_SET_STATE);
            EXPECT_EQ(r.at("calls"), calls);
            if (c.stateArgument) {
                EXPECT_EQ(r.at("stateSize"), std::to_string(stateSize));
            }
            EXPECT_EQ(r.at("callbackIsHostCallback"), "1");
            EXPECT_EQ(r.at("callbackUserIsModule"), "1");
            EXPECT_EQ(r.at("callbackFlags"), "128");
            EXPECT_EQ(r.at("openExtraB"), "0");
            EXPECT_EQ(r.at("openParentIsWindow"), "1");
            EXPECT_EQ(r.at("managerIsModule"), "1");
            EXPECT_EQ(r.at("editorTimer"), "1");

            // The editor timer finishes the pending dialog; a dialog opened by
            // the completion stays pending, and one without completion ends quietly.
            EXPECT_EQ(r.at("dialogPending"), "1");
            EXPECT_EQ(r.at("canOpenWhilePending"), "0");
            EXPECT_EQ(r.at("dialogCompletions"), "1");
            EXPECT_EQ(r.at("dialogChosen"), files / "chosen.sostra");
            EXPECT_EQ(r.at("dialogPendingAfterCompletion"), "1");
            EXPECT_EQ(r.at("dialogPendingAtEnd"), "0");

            // One window with the title, at the editor's size (after a resize
            // when the first answer was 0 x 0); the editor inside it, below
            // the menu bar.
            EXPECT_EQ(r.at("titled"), "1");
            EXPECT_EQ(r.at("windowWidthAtStart"), "720");
            EXPECT_EQ(r.at("editorParentIsWindow"), "1");
            EXPECT_EQ(r.at("editorX"), "0");
            EXPECT_EQ(r.at("editorY"), "25");
            EXPECT_EQ(r.at("editorViewable"), "1");
            EXPECT_EQ(r.at("engineTimerMapped"), "1");
            EXPECT_EQ(r.at("engineTimerEvents"), "1");

            // Requests from another thread run on the main loop, later.
            EXPECT_EQ(r.at("threadCreateResult"), "0");
            EXPECT_EQ(r.at("threadCreateMappedAtOnce"), "0");
            EXPECT_EQ(r.at("threadTimerMapped"), "1");
            EXPECT_EQ(r.at("threadTimerEvents"), "1");
            EXPECT_EQ(r.at("threadResizeResult"), "0");
            EXPECT_EQ(r.at("windowWidth"), "900");
            EXPECT_EQ(r.at("threadDestroyResult"), "0");
            EXPECT_EQ(r.at("threadTimerMappedAfterDestroy"), "0");

            // Nothing of the module is left to call into it.
            EXPECT_EQ(r.at("managerAfterDelete"), "0");
            EXPECT_EQ(r.at("managerCalls"), "2");
            EXPECT_EQ(r.at("activeListenersAfterDelete"), "0");
            EXPECT_EQ(r.at("timersLeft"), "0");
            EXPECT_EQ(r.at("watchesLeft"), "0");
            EXPECT_EQ(r.at("engineTimersLeft"), "0");
            EXPECT_EQ(r.at("editorCallsAfterDelete"), "0");
            xvfb.stop();
        });
    }
}

} // namespace
} // namespace editortest
