// File dialogs against recording stand-ins for /usr/bin/zenity and
// /usr/bin/kdialog, each test in its own mount namespace.
#include "FileDialog.h"

#include "FakeTool.h"
#include "FileDialogTestSupport.h"
#include "OutputCapture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace testsupport;
using filedialogtest::RecordingManager;
using velkor::DialogClient;
using velkor::FileDialogProcess;

namespace {

using Texts = std::vector<std::string>;

// Installs the fake as the chosen program; zenity is disabled for kdialog.
bool installTool(FakeTool& fake, const std::string& tool) {
    if (tool == "zenity") return fake.installAs("zenity");
    return fake.disable("zenity") && fake.installAs("kdialog");
}

std::string replaceText(const std::string& name) {
    return "\"" + name + "\" already exists. Do you want to replace it?\n"
           "Replacing it will overwrite its current contents.";
}

} // namespace

TEST(FileDialogTest, CommandLinesOfEveryKindOfDialog) {
    const std::string F = "/home/someone/Sounds";
    struct Case {
        const char* name;
        std::function<void(DialogClient*)> open;  // null client for the detached dialog
        int32_t mode;
        Texts filters;
        Texts zenity;
        Texts kdialog;
    };
    const std::vector<Case> cases = {
        {"save", [&](DialogClient* c) { velkor::openFileDialog("Save sostra file", "sostra", F, false, c); },
         velkor::FileDialogSave, {"sostra"},
         {"/usr/bin/zenity", "--file-selection", "--save", "--confirm-overwrite", "--title=Save sostra file",
          "--filename=" + F, "--file-filter=SOSTRA files | *.sostra", "--file-filter=All files | *"},
         {"/usr/bin/kdialog", "--getsavefilename", "--title", "Save sostra file", F}},
        {"open", [&](DialogClient* c) { velkor::openFileDialog("Load sostra file", "sostra", F, true, c); },
         velkor::FileDialogOpen, {"sostra"},
         {"/usr/bin/zenity", "--file-selection", "--title=Load sostra file", "--filename=" + F,
          "--file-filter=SOSTRA files | *.sostra", "--file-filter=All files | *"},
         {"/usr/bin/kdialog", "--getopenfilename", "--separate-output", "--title", "Load sostra file", F}},
        {"mixed-case filter", [&](DialogClient* c) { velkor::openFileDialog("T", "Mid-2", "", true, c); },
         velkor::FileDialogOpen, {"Mid-2"},
         {"/usr/bin/zenity", "--file-selection", "--title=T", "--file-filter=MID-2 files | *.Mid-2",
          "--file-filter=All files | *"},
         {"/usr/bin/kdialog", "--getopenfilename", "--separate-output", "--title", "T"}},
        {"no title, filter or start", [&](DialogClient* c) { velkor::openFileDialog(nullptr, nullptr, "", false, c); },
         velkor::FileDialogSave, {},
         {"/usr/bin/zenity", "--file-selection", "--save", "--confirm-overwrite"},
         {"/usr/bin/kdialog", "--getsavefilename"}},
        {"several files", [&](DialogClient* c) { velkor::openFilesDialog("Pick", "sostra", F, c, true); },
         velkor::FileDialogOpen, {},
         {"/usr/bin/zenity", "--file-selection", "--multiple", "--title=Pick", "--filename=" + F},
         {"/usr/bin/kdialog", "--getopenfilename", "--separate-output", "--multiple", "--title", "Pick", F}},
        {"one file of the several-files form", [&](DialogClient* c) { velkor::openFilesDialog("", nullptr, F, c, false); },
         velkor::FileDialogOpen, {},
         {"/usr/bin/zenity", "--file-selection", "--filename=" + F},
         {"/usr/bin/kdialog", "--getopenfilename", "--separate-output", F}},
        {"folder", [&](DialogClient* c) { velkor::openFolderDialog("Folder", F, c); },
         velkor::FileDialogFolder, {},
         {"/usr/bin/zenity", "--file-selection", "--directory", "--title=Folder", "--filename=" + F},
         {"/usr/bin/kdialog", "--getexistingdirectory", "--title", "Folder", F}},
        {"detached", [&](DialogClient*) { EXPECT_EQ(velkor::openFileDialogDetached(F), 1); },
         velkor::FileDialogOpen, {},
         {"/usr/bin/zenity", "--file-selection", "--filename=" + F},
         {"/usr/bin/kdialog", "--getopenfilename", "--separate-output", F}},
    };
    for (const std::string tool : {"zenity", "kdialog"}) {
        SCOPED_TRACE(tool);
        FakeTool fake;
        EXPECT_IN_CHILD([&] {
            ASSERT_TRUE(installTool(fake, tool));
            for (size_t i = 0; i < cases.size(); ++i) {
                const Case& c = cases[i];
                SCOPED_TRACE(c.name);
                const bool detached = std::string(c.name) == "detached";
                RecordingManager manager;
                std::vector<Texts> delivered;
                DialogClient client{&manager, [&](const Texts& paths) { delivered.push_back(paths); }};
                OutputCapture out(STDOUT_FILENO);
                c.open(detached ? nullptr : &client);
                EXPECT_EQ(out.finish(), "") << "a file dialog echoes nothing";
                ASSERT_TRUE(fake.waitForRuns(i + 1));
                EXPECT_EQ(fake.runs()[i].args, tool == "zenity" ? c.zenity : c.kdialog);
                if (detached) {
                    EXPECT_EQ(manager.opened, 0);
                    continue;
                }
                ASSERT_EQ(manager.opened, 1);
                EXPECT_EQ(manager.callback, &client.callback);
                FileDialogProcess* record = manager.record;
                EXPECT_EQ(record->tool, tool == "zenity" ? velkor::DialogToolZenity : velkor::DialogToolKdialog);
                EXPECT_EQ(record->mode, c.mode);
                EXPECT_EQ(record->filters, c.filters);
                Texts paths;
                ASSERT_TRUE(manager.pollToEnd(paths));
                EXPECT_EQ(paths, Texts{}) << "the fake prints nothing: cancelled";
                EXPECT_EQ(delivered, std::vector<Texts>{Texts{}});
            }
        });
    }
}

TEST(FileDialogTest, ChosenPathIsReadFromTheDialogOutput) {
    const std::string many(70000, 'x');  // more than a pipe holds
    struct Case {
        const char* name;
        bool save;
        bool multiple;
        std::string output;
        Texts paths;
    };
    const std::vector<Case> cases = {
        {"save: extension appended", true, false, "/d/tune\n", {"/d/tune.sostra"}},
        {"save: without newline", true, false, "/d/tune", {"/d/tune.sostra"}},
        {"save: extension typed", true, false, "/d/tune.sostra\n", {"/d/tune.sostra"}},
        {"save: extension compared by case", true, false, "/d/tune.SOSTRA\n", {"/d/tune.SOSTRA.sostra"}},
        {"save: only the last newline goes", true, false, "/d/a b\n\n", {"/d/a b\n.sostra"}},
        {"open: no extension check", false, false, "/d/tune\n", {"/d/tune"}},
        {"open: spaces kept", false, false, "/d/my tune.sostra\n", {"/d/my tune.sostra"}},
        {"save: cancelled", true, false, "", {}},
        {"open: cancelled", false, false, "", {}},
        {"relative path", true, false, "tune\n", {}},
        {"error text", false, false, "(zenity:42): Gtk-WARNING **: cannot open display\n", {}},
        {"several files in one text", false, true, "/d/a|/d/b\n", {"/d/a|/d/b"}},
        {"several files, one a line", false, true, "/d/a\n/d/b\n", {"/d/a\n/d/b"}},
        {"long answer", false, true, "/" + many + "\n", {"/" + many}},
    };
    FakeTool fake;
    EXPECT_IN_CHILD([&] {
        ASSERT_TRUE(fake.installAs("zenity"));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            fake.setAnswer(c.output);
            RecordingManager manager;
            DialogClient client{&manager, {}};
            if (c.multiple) velkor::openFilesDialog("T", nullptr, "", &client, true);
            else velkor::openFileDialog("T", "sostra", "", !c.save, &client);
            ASSERT_NE(manager.record, nullptr);
            Texts paths;
            ASSERT_TRUE(manager.pollToEnd(paths));
            EXPECT_EQ(paths, c.paths);
        }

        // A dialog still open polls as 1 and keeps its record.
        fake.setAnswer("/d/late\n");
        fake.setSleepSeconds(60);
        RecordingManager manager;
        DialogClient client{&manager, {}};
        velkor::openFileDialog("T", "sostra", "", true, &client);
        ASSERT_TRUE(fake.waitForRuns(cases.size() + 1));
        const int pid = fake.runs().back().pid;
        Texts paths{"untouched"};
        EXPECT_EQ(manager.record->poll(paths), 1);
        EXPECT_EQ(manager.record->poll(paths), 1);
        EXPECT_EQ(paths, Texts{"untouched"});
        manager.record->stop();
        EXPECT_TRUE(fake.waitForEvent("term " + std::to_string(pid)));
        delete manager.record;
    });
}

TEST(FileDialogTest, NothingStartsWithoutAnAcceptingManager) {
    FakeTool fake;
    EXPECT_IN_CHILD([&] {
        ASSERT_TRUE(fake.installAs("zenity"));
        RecordingManager refusing;
        refusing.allow = false;
        DialogClient noManager{nullptr, {}};
        bool called = false;
        DialogClient refused{&refusing, [&](const Texts&) { called = true; }};
        for (DialogClient* client : {static_cast<DialogClient*>(nullptr), &noManager, &refused}) {
            EXPECT_EQ(velkor::openFileDialog("Save sostra file", "sostra", "/start", false, client), "");
            EXPECT_FALSE(velkor::openFilesDialog("Pick", "sostra", "/start", client, true));
            EXPECT_EQ(velkor::openFolderDialog("Folder", "/start", client), "");
        }
        EXPECT_EQ(refusing.opened, 0);
        EXPECT_FALSE(called);
        ASSERT_EQ(refusing.asks.size(), 3u);
        EXPECT_EQ(refusing.asks[0].title, "Save sostra file");
        EXPECT_EQ(refusing.asks[0].detail, "sostra");
        EXPECT_EQ(refusing.asks[0].startPath, "/start");
        EXPECT_FALSE(refusing.asks[0].forOpen);
        EXPECT_EQ(refusing.asks[1].detail, "sostra");
        EXPECT_EQ(refusing.asks[2].detail, "<null>");
        // A started dialog would be a child of this process from its start on.
        EXPECT_EQ(testsupport::childProcesses(), std::vector<int>{});

        RecordingManager accepting;
        DialogClient client{&accepting, {}};
        EXPECT_TRUE(velkor::openFilesDialog("Pick", nullptr, "", &client, false));
        Texts paths;
        ASSERT_TRUE(accepting.pollToEnd(paths));
        const auto runs = fake.runs();
        ASSERT_EQ(runs.size(), 1u) << "only the accepted dialog ran";
        EXPECT_NE(std::find(runs[0].args.begin(), runs[0].args.end(), "--title=Pick"), runs[0].args.end());
    });
}

TEST(FileDialogTest, WithoutADialogProgramTheDialogEndsAtItsFirstPoll) {
    FakeTool fake;
    TempDir dir;
    writeFile(dir / "song.sostra", "state");
    EXPECT_IN_CHILD([&] {
        ASSERT_TRUE(fake.disable("zenity"));
        ASSERT_NE(access("/usr/bin/kdialog", X_OK), 0);
        RecordingManager manager;
        int delivered = 0;
        DialogClient client{&manager, [&](const Texts& paths) {
                                ++delivered;
                                EXPECT_TRUE(paths.empty());
                            }};
        OutputCapture out(STDOUT_FILENO);
        EXPECT_EQ(velkor::openFileDialog("Save sostra file", "sostra", dir / "song", false, &client), "");
        ASSERT_EQ(manager.opened, 1);
        EXPECT_EQ(manager.record->tool, velkor::DialogToolNone);
        EXPECT_EQ(manager.record->pid, -1);
        Texts paths{"stale"};
        EXPECT_EQ(manager.record->poll(paths), 0);
        EXPECT_TRUE(paths.empty());
        manager.record = nullptr;
        (*manager.callback)(paths);
        EXPECT_EQ(velkor::openFileDialogDetached(dir.path()), -1);
        EXPECT_EQ(out.finish(), "") << "nothing is asked";
        EXPECT_EQ(delivered, 1);
    });
}

TEST(FileDialogTest, ReplacingAFileNamedWithoutItsExtensionIsAskedFirst) {
    struct Case {
        const char* name;
        std::string tool;
        std::string typed;      // what the dialog prints, under the temp folder
        bool exists;            // song.sostra is there
        int answer;             // exit status of the question
        bool asked;
        bool delivered;
    };
    const std::vector<Case> cases = {
        {"zenity: yes replaces", "zenity", "song", true, 0, true, true},
        {"zenity: no keeps the file", "zenity", "song", true, 1, true, false},
        {"zenity: closed question keeps the file", "zenity", "song", true, 5, true, false},
        {"kdialog: yes replaces", "kdialog", "song", true, 0, true, true},
        {"kdialog: no keeps the file", "kdialog", "song", true, 1, true, false},
        {"extension typed: the dialog asked", "zenity", "song.sostra", true, 1, false, true},
        {"new file: nothing to ask", "zenity", "song", false, 1, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTool fake;
        TempDir dir;
        const std::string target = dir / "song.sostra";
        if (c.exists) writeFile(target, "old state");
        fake.setAnswer(dir / (c.typed + "\n"));
        fake.setExitStatus(c.answer);
        EXPECT_IN_CHILD([&] {
            ASSERT_TRUE(installTool(fake, c.tool));
            RecordingManager manager;
            DialogClient client{&manager, {}};
            OutputCapture out(STDOUT_FILENO);
            velkor::openFileDialog("Save sostra file", "sostra", dir.path(), false, &client);
            Texts paths;
            ASSERT_TRUE(manager.pollToEnd(paths));
            out.finish();
            EXPECT_EQ(paths, c.delivered ? Texts{target} : Texts{});
            auto runs = fake.runs();
            ASSERT_EQ(runs.size(), c.asked ? 2u : 1u);
            if (!c.asked) return;
            const Texts question = c.tool == "zenity"
                                       ? Texts{"/usr/bin/zenity", "--question", "--ok-label=Yes",
                                               "--cancel-label=No", "--modal", "--no-markup",
                                               "--text=" + replaceText("song.sostra"), "--title=Save sostra file"}
                                       : Texts{"/usr/bin/kdialog", "--yesno", replaceText("song.sostra"), "--title",
                                               "Save sostra file"};
            EXPECT_EQ(runs[1].args, question);
        });
        EXPECT_EQ(readFile(target), c.exists ? "old state" : "") << "the dialog itself never writes";
    }

    // The question open: the dialog stays open; its holder deleting the
    // record closes the question.
    FakeTool fake;
    TempDir dir;
    writeFile(dir / "song.sostra", "old state");
    fake.setAnswer(dir / "song\n");
    EXPECT_IN_CHILD([&] {
        ASSERT_TRUE(fake.installAs("zenity"));
        RecordingManager manager;
        DialogClient client{&manager, {}};
        OutputCapture out(STDOUT_FILENO);
        velkor::openFileDialog("Save sostra file", "sostra", dir.path(), false, &client);
        ASSERT_TRUE(fake.waitForRuns(1));
        ASSERT_TRUE(fake.waitForEvent("end " + std::to_string(fake.runs()[0].pid)));
        fake.setSleepSeconds(60);
        Texts paths{"untouched"};
        // Polled until the question shows; the dialog is open all along.
        bool open = true;
        for (int i = 0; i < 2000 && open && fake.runs().size() < 2; ++i) {
            open = manager.record->poll(paths) == 1;
            usleep(10 * 1000);
        }
        out.finish();
        ASSERT_TRUE(open);
        ASSERT_EQ(fake.runs().size(), 2u);
        EXPECT_EQ(manager.record->poll(paths), 1);
        EXPECT_EQ(paths, Texts{"untouched"});
        delete manager.record;
        EXPECT_TRUE(fake.waitForEvent("term " + std::to_string(fake.runs()[1].pid)));
    });
}

TEST(FileDialogTest, FileSelectorNeverSelects) {
    for (bool owned : {true, false}) {
        SCOPED_TRACE(owned ? "owned path" : "caller's path");
        char callerBuffer[16] = "previous";
        velkor::VFileSelectorRequest request;
        request.ownsResultPath = owned ? 1 : 0;
        request.resultPath = owned ? static_cast<char*>(std::malloc(16)) : callerBuffer;
        request.resultPathSize = 16;
        std::strcpy(request.resultPath, "previous");
        request.resultList = static_cast<char**>(std::malloc(2 * sizeof(char*)));
        request.resultCount = 2;
        int user = 0;
        {
            velkor::VFileSelector selector;
            selector.init(nullptr, &user);
            EXPECT_EQ(selector.userData(), &user);
            EXPECT_FALSE(selector.select(&request));
            EXPECT_EQ(request.resultCount, 0);
            EXPECT_STREQ(request.resultPath, "");
        }
        EXPECT_EQ(request.resultList, nullptr);
        EXPECT_EQ(request.resultPath, owned ? nullptr : callerBuffer);
        EXPECT_EQ(request.resultPathSize, owned ? 0 : 16);
    }
}
