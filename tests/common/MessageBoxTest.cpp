#include "MessageBox.h"

#include "FakeTool.h"
#include "OutputCapture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

using namespace testsupport;
using velkor::MessageBoxKind;
using velkor::MessageBoxProcess;

namespace {

using Args = std::vector<std::string>;

std::string echoOf(const Args& args) {
    std::string text;
    for (const std::string& arg : args) text += arg + "\n";
    return text;
}

struct RecordingManager : velkor::VFileDialogManager {
    struct Ask {
        std::string title;
        std::string detail;
        void* extra;
    };
    bool allow = true;
    std::vector<Ask> asks;
    void* record = nullptr;
    velkor::DialogCallback* callback = nullptr;
    int opened = 0;

    bool canOpenDialog(const char* title, const char* detail, const char*, bool, void* extra) override {
        asks.push_back({title ? title : "<null>", detail ? detail : "<null>", extra});
        return allow;
    }
    void dialogOpened(void* r, velkor::DialogCallback* cb) override {
        record = r;
        callback = cb;
        ++opened;
    }
    void dialogClosed() override {}
};

// Polls a managed box until it reports its end; -2 on time-out.
int pollToEnd(MessageBoxProcess* box) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = -7;
    while (box->poll(status) == 1) {
        if (std::chrono::steady_clock::now() > deadline) return -2;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status;
}

bool processGone(int pid) {
    return kill(pid, 0) != 0 && errno == ESRCH;
}

void endChild(int pid) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

} // namespace

TEST(MessageBoxTest, DetachedInfoBoxRunsZenityAndEchoesItsArguments) {
    struct Case {
        const char* name;
        const char* title;
        std::string text;
        bool stringForm;
        Args args;
    };
    const std::vector<Case> cases = {
        {"titled", "T", "X", false,
         {"/usr/bin/zenity", "--info", "--modal", "--no-markup", "--text=X", "--title=T", "--timeout=5"}},
        {"string form", "Engine", "Cannot load <b>engine</b> & co", true,
         {"/usr/bin/zenity", "--info", "--modal", "--no-markup", "--text=Cannot load <b>engine</b> & co",
          "--title=Engine", "--timeout=5"}},
        {"empty title", "", "two\nlines", true,
         {"/usr/bin/zenity", "--info", "--modal", "--no-markup", "--text=two\nlines", "--timeout=5"}},
        {"null title", nullptr, "X", false,
         {"/usr/bin/zenity", "--info", "--modal", "--no-markup", "--text=X", "--timeout=5"}},
    };
    FakeTool fake;
    EXPECT_IN_CHILD([&] {
        ASSERT_TRUE(fake.installAs("zenity"));
        for (size_t i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            SCOPED_TRACE(c.name);
            OutputCapture out(STDOUT_FILENO);
            if (c.stringForm) velkor::showInfoBox(nullptr, std::string(c.title), c.text);
            else velkor::showInfoBox(nullptr, c.title, c.text.c_str());
            std::string echoed = out.finish();
            ASSERT_TRUE(fake.waitForRuns(i + 1));
            EXPECT_EQ(fake.runs()[i].args, c.args);
            EXPECT_EQ(echoed, echoOf(c.args));
        }
    });
}

TEST(MessageBoxTest, SecondDetachedBoxClosesTheFirstBeforeStarting) {
    FakeTool fake;
    fake.setSleepSeconds(60);
    EXPECT_IN_CHILD([&] {
        ASSERT_TRUE(fake.installAs("zenity"));
        velkor::showInfoBox(nullptr, "First", "one");
        ASSERT_TRUE(fake.waitForRuns(1));
        velkor::showInfoBox(nullptr, "Second", "two");
        ASSERT_TRUE(fake.waitForRuns(2));
        auto runs = fake.runs();
        const std::string first = std::to_string(runs[0].pid);
        const std::string second = std::to_string(runs[1].pid);
        EXPECT_EQ(fake.events(), (Args{"start " + first, "term " + first, "start " + second}));
        EXPECT_TRUE(processGone(runs[0].pid)) << "the first box is reaped";
        endChild(runs[1].pid);
    });
}

TEST(MessageBoxTest, InfoBoxShownBeforeExitOutlivesTheProcess) {
    FakeTool fake;
    fake.setSleepSeconds(2);
    EXPECT_IN_CHILD([&] {
        ASSERT_TRUE(fake.installAs("zenity"));
        velkor::showInfoBox(nullptr, "Bye", "closing");
        ASSERT_TRUE(fake.waitForRuns(1));
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
    });
    auto runs = fake.runs();
    ASSERT_EQ(runs.size(), 1u);
    const std::string pid = std::to_string(runs[0].pid);
    EXPECT_TRUE(fake.waitForEvent("end " + pid)) << "the box closes by itself";
    EXPECT_EQ(fake.events(), (Args{"start " + pid, "end " + pid})) << "process exit did not stop it";
}

TEST(MessageBoxTest, DialogChildGetsEnvironmentWithoutLibraryPath) {
    FakeTool fake;
    EXPECT_IN_CHILD([&] {
        ASSERT_TRUE(fake.installAs("zenity"));
        static char a[] = "LD_LIBRARY_PATH=/first";
        static char b[] = "HOME=/home/someone";
        static char c[] = "LD_LIBRARY_PATH=/again";
        static char d[] = "LD_LIBRARY_PATH_EXTRA=kept";
        static char e[] = "DISPLAY=:7";
        static char* custom[] = {a, b, c, d, e, nullptr};
        environ = custom;
        velkor::showInfoBox(nullptr, "T", "X");
        RecordingManager manager;
        velkor::DialogClient client{&manager, {}};
        velkor::askYesNo(&client, "T", "X");
        ASSERT_TRUE(fake.waitForRuns(2));
        for (const auto& run : fake.runs())
            EXPECT_EQ(run.env, (Args{"HOME=/home/someone", "LD_LIBRARY_PATH_EXTRA=kept", "DISPLAY=:7"}));
        EXPECT_EQ(pollToEnd(static_cast<MessageBoxProcess*>(manager.record)), 0);
    });
}

TEST(MessageBoxTest, ManagedBoxesReportTheAnswerThroughPoll) {
    struct Case {
        const char* name;
        MessageBoxKind kind;
        int exitStatus;
        bool killed;
        int polled;
        Args args;
    };
    const Args yesNo = {"/usr/bin/zenity", "--question", "--ok-label=Yes", "--cancel-label=No", "--modal",
                        "--no-markup",     "--text=X",   "--title=T"};
    const Args okCancel = {"/usr/bin/zenity", "--question", "--modal", "--no-markup", "--text=X", "--title=T"};
    const std::vector<Case> cases = {
        {"Yes", MessageBoxKind::YesNo, 0, false, 0, yesNo},
        {"No", MessageBoxKind::YesNo, 1, false, 1, yesNo},
        {"YesNo closed by a signal", MessageBoxKind::YesNo, 0, true, -1, yesNo},
        {"OK", MessageBoxKind::OkCancel, 0, false, 0, okCancel},
        {"Cancel", MessageBoxKind::OkCancel, 1, false, 1, okCancel},
    };
    FakeTool fake;
    EXPECT_IN_CHILD([&] {
        ASSERT_TRUE(fake.installAs("zenity"));
        for (size_t i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            SCOPED_TRACE(c.name);
            fake.setExitStatus(c.exitStatus);
            fake.setSleepSeconds(c.killed ? 60 : 0);
            RecordingManager manager;
            velkor::DialogClient client{&manager, {}};
            int extra = 0;
            OutputCapture out(STDOUT_FILENO);
            bool result = c.kind == MessageBoxKind::YesNo ? velkor::askYesNo(&client, std::string("T"), "X", &extra)
                                                          : velkor::askOkCancel(&client, "T", "X", &extra);
            std::string echoed = out.finish();
            EXPECT_TRUE(result);
            ASSERT_EQ(manager.opened, 1);
            ASSERT_EQ(manager.asks.size(), 1u);
            EXPECT_EQ(manager.asks[0].title, "T");
            EXPECT_EQ(manager.asks[0].detail, "X");
            EXPECT_EQ(manager.asks[0].extra, &extra);
            EXPECT_EQ(manager.callback, &client.callback);
            auto* box = static_cast<MessageBoxProcess*>(manager.record);
            EXPECT_EQ(box->tool, velkor::DialogToolZenity);
            EXPECT_EQ(box->kind, c.kind);
            EXPECT_FALSE(box->timeout);
            ASSERT_TRUE(fake.waitForRuns(i + 1));
            if (c.killed) {
                int status = -7;
                EXPECT_EQ(box->poll(status), 1) << "still running";
                kill(box->pid, SIGKILL);
            }
            EXPECT_EQ(pollToEnd(box), c.polled);
            EXPECT_EQ(fake.runs()[i].args, c.args);
            EXPECT_EQ(echoed, echoOf(c.args));
        }

        // A program that cannot be executed: the child ends with 255.
        TempDir dir;
        writeFile(dir / "broken", "#!/nonexistent/interpreter\n", 0755);
        ASSERT_TRUE(bindMount(dir / "broken", "/usr/bin/zenity"));
        RecordingManager manager;
        velkor::DialogClient client{&manager, {}};
        OutputCapture out(STDOUT_FILENO);
        velkor::askYesNo(&client, "T", "X");
        out.finish();
        EXPECT_EQ(pollToEnd(static_cast<MessageBoxProcess*>(manager.record)), 255);
    });
}

TEST(MessageBoxTest, NothingIsShownWithoutAnAcceptingManager) {
    FakeTool fake;
    EXPECT_IN_CHILD([&] {
        ASSERT_TRUE(fake.installAs("zenity"));
        RecordingManager refusing;
        refusing.allow = false;
        velkor::DialogClient noManager{nullptr, {}};
        velkor::DialogClient refused{&refusing, {}};
        struct Case {
            const char* name;
            velkor::DialogClient* client;
        };
        for (const Case& c : {Case{"no manager", &noManager}, Case{"manager refuses", &refused}}) {
            SCOPED_TRACE(c.name);
            OutputCapture out(STDOUT_FILENO);
            velkor::showInfoBox(c.client, "T", "X");
            EXPECT_TRUE(velkor::askYesNo(c.client, "T", "X"));
            EXPECT_TRUE(velkor::askOkCancel(c.client, std::string("T"), "X"));
            EXPECT_EQ(out.finish(), "");
        }
        OutputCapture out(STDOUT_FILENO);
        EXPECT_TRUE(velkor::askYesNo(nullptr, "T", "X"));
        EXPECT_TRUE(velkor::askOkCancel(nullptr, "T", "X"));
        EXPECT_EQ(out.finish(), "");
        EXPECT_EQ(refusing.asks.size(), 3u);
        EXPECT_EQ(refusing.opened, 0);
        EXPECT_TRUE(fake.runs().empty());
    });
}

TEST(MessageBoxTest, WithoutADialogProgramBoxesGoToTheConsole) {
    const std::string notice = "Velkor products require 'zenity' or 'kdialog' to interract with the user\n";
    struct Case {
        MessageBoxKind kind;
        std::string out;
        std::string err;
    };
    const std::vector<Case> cases = {
        {MessageBoxKind::Info, notice + "Velkor Info:Title:Some text\n", ""},
        {MessageBoxKind::YesNo, notice + "Velkor YesNo:Title:Some text\n", ""},
        {MessageBoxKind::OkCancel, notice + "Velkor OkCancel:Title:Some text\n", ""},
        {MessageBoxKind::Error, notice, "Velkor Error:Title:Some text\n"},
    };
    FakeTool fake;
    EXPECT_IN_CHILD([&] {
        ASSERT_TRUE(fake.disable("zenity"));
        ASSERT_TRUE(fake.disable("kdialog"));
        ASSERT_EQ(velkor::chooseDialogTool(), velkor::DialogToolNone);
        for (const Case& c : cases) {
            SCOPED_TRACE(static_cast<int>(c.kind));
            RecordingManager manager;
            velkor::DialogClient client{&manager, {}};
            OutputCapture out(STDOUT_FILENO);
            OutputCapture err(STDERR_FILENO);
            switch (c.kind) {
            case MessageBoxKind::Info: velkor::showInfoBox(nullptr, "Title", "Some text"); break;
            case MessageBoxKind::YesNo: EXPECT_TRUE(velkor::askYesNo(&client, "Title", "Some text")); break;
            case MessageBoxKind::OkCancel: EXPECT_TRUE(velkor::askOkCancel(&client, "Title", "Some text")); break;
            case MessageBoxKind::Error: {
                auto* box = new MessageBoxProcess(velkor::chooseDialogTool(), c.kind, "Title", "Some text", false);
                EXPECT_TRUE(box->run());
                manager.record = box;
                break;
            }
            }
            EXPECT_EQ(err.finish(), c.err);
            EXPECT_EQ(out.finish(), c.out);
            if (manager.record) {
                // No child: complete at the first poll.
                int status = -7;
                EXPECT_EQ(static_cast<MessageBoxProcess*>(manager.record)->poll(status), 0);
                EXPECT_EQ(status, -1);
            }
        }
    });
}

TEST(MessageBoxTest, KdialogRunsWhenZenityIsNotExecutable) {
    struct Case {
        MessageBoxKind kind;
        Args args;
    };
    const std::vector<Case> cases = {
        {MessageBoxKind::Info, {"/usr/bin/kdialog", "--msgbox", "X", "--title", "T"}},
        {MessageBoxKind::Error, {"/usr/bin/kdialog", "--error", "X", "--title", "T"}},
        {MessageBoxKind::YesNo, {"/usr/bin/kdialog", "--yesno", "X", "--title", "T"}},
        {MessageBoxKind::OkCancel,
         {"/usr/bin/kdialog", "--yesno", "X", "--yes-label", "OK", "--no-label", "Cancel", "--title", "T"}},
    };
    FakeTool fake;
    EXPECT_IN_CHILD([&] {
        ASSERT_TRUE(fake.installAs("zenity"));
        ASSERT_TRUE(fake.installAs("kdialog"));
        EXPECT_EQ(velkor::chooseDialogTool(), velkor::DialogToolZenity) << "zenity is preferred";
        ASSERT_TRUE(fake.disable("zenity"));
        ASSERT_EQ(velkor::chooseDialogTool(), velkor::DialogToolKdialog);
        for (size_t i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            SCOPED_TRACE(static_cast<int>(c.kind));
            RecordingManager manager;
            velkor::DialogClient client{&manager, {}};
            OutputCapture out(STDOUT_FILENO);
            switch (c.kind) {
            case MessageBoxKind::Info: velkor::showInfoBox(&client, "T", "X"); break;
            case MessageBoxKind::YesNo: velkor::askYesNo(&client, "T", "X"); break;
            case MessageBoxKind::OkCancel: velkor::askOkCancel(&client, "T", "X"); break;
            case MessageBoxKind::Error: {
                auto* box = new MessageBoxProcess(velkor::chooseDialogTool(), c.kind, "T", "X", false);
                EXPECT_TRUE(box->run());
                manager.record = box;
                break;
            }
            }
            std::string echoed = out.finish();
            ASSERT_NE(manager.record, nullptr);
            EXPECT_EQ(pollToEnd(static_cast<MessageBoxProcess*>(manager.record)), 0);
            ASSERT_TRUE(fake.waitForRuns(i + 1));
            EXPECT_EQ(fake.runs()[i].args, c.args);
            EXPECT_EQ(echoed, echoOf(c.args));
        }
        ASSERT_TRUE(fake.disable("kdialog"));
        EXPECT_EQ(velkor::chooseDialogTool(), velkor::DialogToolNone);
    });
}
