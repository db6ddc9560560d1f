// The File menu's state files: Save as, Open and Save as default through a
// dialog manager that answers with a chosen path, real files in temporary
// folders, a read-only bind mount and a full tmpfs for the failures.
#include "SamplerAppTestSupport.h"

#include "PlatformTools.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>

namespace satest {
namespace {

using bridgetest::Standin;
using nlohmann::json;
using velkor::getParentFolder;
using Asked = AnsweringDialogs::Asked;

// The configuration every Rig in this file is built with, so the three tests start their machines
// the same way.
const std::string kStateFileAsoundrc = emtest::nullPcm("sa_out");

// Asks the engine for its state with CHUNK_SAVE, which fills in a block pointer and a byte count,
// and copies those bytes into a string before CHUNK_SAVE_END is sent. The result is the exact
// content a save should put in a file.
std::string currentState() {
    void* block = nullptr;
    unsigned size = 0;
    // An EXPECT rather than an ASSERT: a failed save is recorded and the copy below still runs
    // with whatever block and size came back.
    EXPECT_EQ(op(VE_ENGINE_INSTRUMENT_CHUNK_SAVE, &block, &size, 0), 0);
    std::string bytes(static_cast<const char*>(block), size);
    (void)op(VE_ENGINE_INSTRUMENT_CHUNK_SAVE_END, nullptr, nullptr, 0);
    return bytes;
}

// Sizes of the state blocks the engine was handed since its trace was reset.
std::vector<int32_t> loadedSizes(const Standin& engine) {
    // Keeps only ENGINE_SET_STATE entries, so an empty result means no state reached the engine,
    // and {100000} means exactly one load of 100000 bytes.
    std::vector<int32_t> sizes;
    for (const SostraTraceEntry& e : engine.trace())
        if (e.opcode == velkor::ENGINE_SET_STATE) sizes.push_back(e.stateSize);
    return sizes;
}

// Bind-mounts the folder onto itself, then remounts that bind read-only. The remount runs only if
// the bind succeeded, and false means either step failed. Files already inside stay readable, but
// nothing can be created or written there.
bool makeReadOnly(const std::string& folder) {
    return mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
           mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

// Non-recursive and sorted, so tests can compare against a fixed list and see any stray temporary
// or partial file left beside the real one. directory_iterator throws if the folder is missing.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(SamplerAppStateFile, SaveAsAndOpenRoundTrip) {
    EXPECT_IN_CHILD([] {
        Rig rig(kStateFileAsoundrc);
        // Only firstUse is stored: there is no lastPath, so the first save dialog is expected to
        // start at "". Later, no info box at all is expected after a good load, so the start must
        // show none either.
        setStore({{"firstUse", 0}});
        testsupport::TempDir files;
        runApp([&](SamplerApplication& app) {
            AnsweringDialogs dialogs;
            // The manager is a local of this lambda; it is set back to nullptr at the end, before
            // dialogs is destroyed.
            app.setFileDialogManager(&dialogs);
            Standin engine = Standin::attach();
            ASSERT_NE(engine.lib, nullptr);
            // After each reset the state size is set again to 100000, the size every saved block
            // is checked against.
            const auto resetTrace = [&] {
                engine.reset();
                engine.setStateSize(100000);
            };
            resetTrace();

            // Save as, answered with a name without the extension: written as chosen.
            const std::string path = files / "mine";
            app.onSaveChunk();
            ASSERT_TRUE(dialogs.pending());
            // Taken while the save dialog is still pending, so it is the state the completed save
            // must write.
            const std::string want = currentState();
            ASSERT_EQ(want.size(), 100000u);
            const auto saved = linesOf(rig, [&] { dialogs.complete({path}); });
            EXPECT_EQ(testsupport::readFile(path), want) << "the raw block, byte for byte";
            // A single entry named "mine": no ".sostra" is appended and no temporary file survives
            // the write.
            EXPECT_EQ(namesIn(files.path()), (std::vector<std::string>{"mine"})) << "no temporary file left";
            // The remembered folder is the saved file's parent with a trailing slash, which is
            // where the next dialog starts.
            EXPECT_EQ(store().value("lastPath", ""), files.path() + "/");
            EXPECT_TRUE(testsupport::inOrder(saved, {info("VE_ENGINE_INSTRUMENT_CHUNK_SAVE"),
                                                     info("VE_ENGINE_INSTRUMENT_CHUNK_SAVE_END")}));

            // Open it: the engine gets the whole file.
            resetTrace();
            app.onLoadChunk();
            const auto opened = linesOf(rig, [&] { dialogs.complete({path}); });
            EXPECT_EQ(loadedSizes(engine), (std::vector<int32_t>{100000}));
            for (const LogLine& l : opened) EXPECT_NE(l.level, "E:") << l;
            // The save asked with an empty start path because the store had no lastPath yet. The
            // open asked from the folder remembered by that save, with forOpen set.
            EXPECT_EQ(dialogs.asked, (std::vector<Asked>{{"Save sostra file", "sostra", "", false},
                                                         {"Load sostra file", "sostra", files.path() + "/", true}}));

            EXPECT_TRUE(boxes(rig.machine().zenity).empty()) << "a loaded file is not told";

            // A file the engine refuses is told; a cancelled dialog changes nothing.
            const std::string other = files.file("other.sostra", "not a state block");
            app.onLoadChunk();
            const auto refused = linesOf(rig, [&] { dialogs.complete({other}); });
            EXPECT_TRUE(testsupport::inOrder(refused, {error("load chunk failed for file : " + other)}));
            // The box is shown through the GLib loop, so it is only recorded once drainBoxes has
            // run that loop to the end. The list holds exactly one box, which also shows that
            // nothing earlier in this run opened one.
            EXPECT_TRUE(drainBoxes(app));
            EXPECT_EQ(boxes(rig.machine().zenity),
                      (std::vector<Box>{{kProduct, "\"" + other +
                                                       "\" could not be loaded.\nThe instrument does not take this file."}}));
            // The store is rewritten while the app runs. The save dialog is still expected to
            // start at "/somewhere/", so the start folder is read from the store when the dialog
            // opens.
            setStore(json{{"firstUse", 0}, {"lastPath", "/somewhere/"}});
            app.onSaveChunk();
            resetTrace();
            // An empty path list is a cancelled dialog: no log lines, no load, and lastPath stays
            // "/somewhere/".
            const auto cancelled = linesOf(rig, [&] { dialogs.complete({}); });
            EXPECT_TRUE(cancelled.empty());
            EXPECT_TRUE(loadedSizes(engine).empty());
            EXPECT_EQ(store().value("lastPath", ""), "/somewhere/");
            EXPECT_EQ(dialogs.asked.back(), (Asked{"Save sostra file", "sostra", "/somewhere/", false}));

            // A second dialog while one is open: the manager refuses it, and
            // the open one still completes into its own command.
            app.onSaveChunk();
            // canOpenDialog returns false while a dialog is open, so this load is only recorded in
            // asked. The completion below goes to the pending save.
            app.onLoadChunk();
            EXPECT_EQ(dialogs.asked.back().title, "Load sostra file");
            const std::string late = files / "late.sostra";
            dialogs.complete({late});
            // The state size was set back to 100000 by the last resetTrace, so the late save
            // writes the same bytes as the first one.
            EXPECT_EQ(testsupport::readFile(late), want);

            // Save as default: default.sostra in the product's folder.
            app.onSaveChunkAsDefault();
            EXPECT_EQ(testsupport::readFile(rig.machine().productFolder() + "/default.sostra"), want);
            resetTrace();
            // Reads that default file back: one state of 100000 bytes reaches the engine.
            app.loadDefaultChunk();
            EXPECT_EQ(loadedSizes(engine), (std::vector<int32_t>{100000}));
            app.setFileDialogManager(nullptr);
        });
    });
}

TEST(SamplerAppStateFile, FailedSaveKeepsTheOldFile) {
    EXPECT_IN_CHILD([] {
        Rig rig(kStateFileAsoundrc);
        setStore({{"firstUse", 0}});
        testsupport::TempDir files;
        const std::string locked = files / "locked";
        std::filesystem::create_directories(locked);
        const std::string lockedFile = locked + "/old.sostra";
        testsupport::writeFile(lockedFile, "old state");
        // The old file is written before the folder is made read-only; afterwards the save cannot
        // even create a file there.
        ASSERT_TRUE(makeReadOnly(locked));

        // A 64 KiB file system that already holds an old state.
        const std::string full = files / "full";
        std::filesystem::create_directories(full);
        // Mounts a 64 KiB tmpfs over the folder. The 200000-byte state set below cannot fit, so
        // that save fails while writing rather than when creating.
        ASSERT_EQ(mount("none", full.c_str(), "tmpfs", 0, "size=64k"), 0);
        const std::string fullFile = full + "/old.sostra";
        testsupport::writeFile(fullFile, "old state");

        runApp([&](SamplerApplication& app) {
            AnsweringDialogs dialogs;
            app.setFileDialogManager(&dialogs);
            Standin engine = Standin::attach();
            ASSERT_NE(engine.lib, nullptr);
            engine.setStateSize(200000);

            // path is a reference to lockedFile or fullFile, which outlive the loop.
            struct Case {
                const std::string& path;
                std::string line;
            };
            for (const Case& c : {Case{lockedFile, "failed to create file : " + lockedFile},
                                  Case{fullFile, "failed to save chunk to : " + fullFile}}) {
                SCOPED_TRACE(c.path);
                app.onSaveChunk();
                const auto lines = linesOf(rig, [&] { dialogs.complete({c.path}); });
                // CHUNK_SAVE_END is still logged after the error, so the save is ended even when
                // writing fails.
                EXPECT_TRUE(testsupport::inOrder(lines, {info("VE_ENGINE_INSTRUMENT_CHUNK_SAVE"), error(c.line),
                                                         info("VE_ENGINE_INSTRUMENT_CHUNK_SAVE_END")}));
                // The old content survives both failures, and the folder still holds only
                // old.sostra. A failed save therefore neither truncates the old file nor leaves a
                // partial one beside it.
                EXPECT_EQ(testsupport::readFile(c.path), "old state");
                EXPECT_EQ(namesIn(getParentFolder(c.path)), (std::vector<std::string>{"old.sostra"}));
                // The store holds only firstUse here, so an empty lastPath shows that neither
                // failed save wrote one.
                EXPECT_EQ(store().value("lastPath", ""), "") << "the folder of a failed save is not remembered";
            }
            app.setFileDialogManager(nullptr);
        });
        // Lazy detaches, so both mounts go away even if something still holds them open.
        umount2(full.c_str(), MNT_DETACH);
        umount2(locked.c_str(), MNT_DETACH);
    });
}

TEST(SamplerAppStateFile, OpenRefusesEmptyAndOversizedFiles) {
    EXPECT_IN_CHILD([] {
        Rig rig(kStateFileAsoundrc);
        setStore({{"firstUse", 0}});
        testsupport::TempDir files;
        const std::string empty = files.file("empty.sostra", "");
        // Sparse: 2 GiB of holes, one byte past what a load can take.
        const std::string huge = files / "huge.sostra";
        {
            const int fd = open(huge.c_str(), O_CREAT | O_WRONLY, 0644);
            ASSERT_GE(fd, 0);
            // Extends the file to 1 << 31 = 2147483648 bytes without writing any data.
            ASSERT_EQ(ftruncate(fd, off_t{1} << 31), 0);
            close(fd);
        }
        // Never created, so this case fails at opening rather than at reading.
        const std::string missing = files / "missing.sostra";
        runApp([&](SamplerApplication& app) {
            AnsweringDialogs dialogs;
            app.setFileDialogManager(&dialogs);
            Standin engine = Standin::attach();
            ASSERT_NE(engine.lib, nullptr);
            struct Case {
                std::string path;
                std::string line;
                std::string reason; // told in a box
            };
            // Empty and oversized files share one reason; only a file that cannot be opened gets a
            // different one.
            const std::string unreadable = "The file is empty, too large or cannot be read.";
            for (const Case& c : {Case{empty, "load chunk cannot read file : " + empty, unreadable},
                                  Case{huge, "load chunk cannot read file : " + huge, unreadable},
                                  Case{missing, "load chunk cannot open file : " + missing,
                                       "The file cannot be opened."}}) {
                SCOPED_TRACE(c.path);
                // Clears the trace so loadedSizes sees only this case's loads.
                engine.reset();
                const size_t before = boxes(rig.machine().zenity).size();
                app.onLoadChunk();
                const auto viaDialog = linesOf(rig, [&] { dialogs.complete({c.path}); });
                EXPECT_TRUE(testsupport::inOrder(viaDialog, {error(c.line)}));
                // Calls the load directly, without a dialog. The exact comparison means it logs
                // the single error line and nothing else.
                const auto direct = linesOf(rig, [&] { app.innerLoadChunk(c.path); });
                EXPECT_EQ(direct, (std::vector<LogLine>{error(c.line)}));
                EXPECT_TRUE(loadedSizes(engine).empty()) << "nothing reaches the instrument";
                // No CHUNK_LOAD line: the file is refused before the engine is asked.
                EXPECT_EQ(testsupport::count(viaDialog, info("VE_ENGINE_INSTRUMENT_CHUNK_LOAD")), 0u);
                EXPECT_TRUE(drainBoxes(app));
                const Box told{kProduct, "\"" + c.path + "\" could not be loaded.\n" + c.reason};
                const auto shown = boxes(rig.machine().zenity);
                // Each load, through the dialog and direct, shows its own identical box after the
                // count taken before the case.
                ASSERT_EQ(shown.size(), before + 2) << "one box for each load";
                EXPECT_EQ(shown[before], told);
                EXPECT_EQ(shown[before + 1], told);
            }
            app.setFileDialogManager(nullptr);
        });
    });
}

} // namespace
} // namespace satest
