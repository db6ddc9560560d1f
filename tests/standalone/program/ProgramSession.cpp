/*
 * Runs the standalone program inside a desktop session built for the test and drives it from
 * outside. The constructor brings up JACK, an X server, a session bus daemon and openbox in that
 * order, and records the first failure in m_error, which ready() and launch() check. startProgram
 * forks the program with a prepared environment and a prepare step that mounts a private /opt,
 * writes the system stores there, can shrink a folder to a full tmpfs, and bind-mounts the
 * recording zenity script over the system one. Window lookups, focus, D-Bus calls and key presses
 * all go through tool(), which runs a command on the session's display and bus with a time-out.
 * The destructor kills the program instances first, then stops openbox and the bus daemon.
 */
#include "ProgramSession.h"

#include "GtkLeakSuppressions.h"
#include "JackLeakSuppressions.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace programtest {
namespace {

using Clock = std::chrono::steady_clock;

// A file a child writes after the fork with system calls only: its folders
// (made in order), path and content prepared beforehand.
struct ChildFile {
    std::vector<std::string> folders;
    std::string path;
    std::string content;
};

// A system store: folder/.config holding the JSON text.
ChildFile storeFile(const std::string& folder, const std::string& json) {
    // Worked example for folder "/opt/A/B": the search starts at 1 to skip the root slash and
    // yields "/opt", "/opt/A", then npos gives the whole "/opt/A/B" and ends the loop, so folders
    // runs from the top down and includes the folder itself; path becomes "/opt/A/B/.config".
    ChildFile file{{}, folder + "/.config", json};
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        file.folders.push_back(folder.substr(0, slash));
        if (slash == std::string::npos) break;
    }
    return file;
}

void writeInChild(const ChildFile& file) {
    // mkdir failures are ignored: /opt already exists as the fresh tmpfs, and a folder shared by
    // two stores is made twice.
    for (const std::string& folder : file.folders) ::mkdir(folder.c_str(), 0777);
    const int fd = ::open(file.path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    // write may take only part of the text, so it loops on the remainder; an error or a
    // zero-length write ends it with the file short.
    for (size_t done = 0; done < file.content.size();) {
        const ssize_t n = ::write(fd, file.content.data() + done, file.content.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::fchmod(fd, 0644);
    ::close(fd);
}

// Fills the file system of the file's folder: the file grown until the space
// runs out. System calls only, for a child after the fork.
void fillUp(const std::string& filler) {
    const int fd = ::open(filler.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    // A static zeroed block, so nothing is allocated in the child; writing stops at the first
    // failure or zero-length write, which on the small tmpfs is running out of space.
    static const char block[4096] = {};
    while (::write(fd, block, sizeof block) > 0) {}
    ::close(fd);
}

// Waits for a child with a time-out; its status in waitpid's form, or -1.
bool waitFor(pid_t pid, int timeoutMs, int& status) {
    // Polls every 10 ms without blocking; status is only meaningful when this returns true, and
    // false covers both the deadline and a waitpid error such as a pid that is not our child.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return true;
        if (done < 0 || Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// A death by signal is reported as a shell does, 128 plus the signal number: SIGKILL (9) gives
// 137; a stopped child gives -1.
int exitCode(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Appends every argument, $0 included, each ended by a NUL byte, then a "--end--" record marker to
// ZENITY_LOG, the format boxes() splits on; file selections exec the real zenity, and every other
// box waits while the hold file exists, then exits 0.
constexpr const char* kFakeZenity = R"(#!/bin/sh
# Records each box; file selections go on to the real program.
{ for a in "$0" "$@"; do printf '%s\0' "$a"; done; printf -- '--end--\0'; } >> "$ZENITY_LOG"
if [ "$1" = "--file-selection" ]; then exec "$ZENITY_REAL" "$@"; fi
while [ -e "$ZENITY_HOLD" ]; do sleep 0.1; done
exit 0
)";

} // namespace

// m_audio is declared before m_home, so it is already constructed when its home() seeds m_home
// here.
ProgramSession::ProgramSession() : m_home(m_audio.home()) {
    // The bus socket lives in the temporary folder; its appearing as a file is how the wait below
    // knows the daemon is up.
    m_bus = "unix:path=" + (m_files / "bus");
    testsupport::writeFile(m_files / "zenity", kFakeZenity, 0755);
    // An empty executable file, needed as an existing target for bind-mounting the system zenity
    // onto it in the child.
    testsupport::writeFile(m_files / "zenity.real", "", 0755);
    // What GTK, the JACK client library and the system's PortMidi keep for the process.
    testsupport::writeFile(m_files / "gtk-leaks.supp", std::string(testsupport::kGtkLeakSuppressions) +
                                                           testsupport::kJackLeakSuppressions + "leak:libportmidi.so\n");
    // Each early return leaves the later servers unstarted; the destructor still runs and skips
    // their pids, which stay -1.
    if (!m_audio.startJack()) {
        m_error = "the JACK dummy server did not come up";
        return;
    }
    if (!m_xvfb.start()) {
        m_error = "Xvfb: " + m_xvfb.error();
        return;
    }
    m_dbus = spawn({"dbus-daemon", "--session", "--nofork", "--address=" + m_bus}, "dbus.log");
    m_openbox = spawn({"openbox", "--sm-disable"}, "openbox.log");
    // Both checks latch once true; wmctrl -m succeeds only once a window manager is running, and
    // each try may take up to 5 s of the 20 s budget.
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    bool busUp = false, wmUp = false;
    while (Clock::now() < deadline && !(busUp && wmUp)) {
        busUp = busUp || std::filesystem::exists(m_files / "bus");
        wmUp = wmUp || tool({"wmctrl", "-m"}, 5000).status == 0;
        if (!(busUp && wmUp)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The bus is reported before the window manager when both failed.
    if (!busUp) m_error = "the session bus did not come up";
    else if (!wmUp) m_error = "openbox did not come up";
    // Made once per session, before any launch, so pushMidi and the preloaded library agree on one
    // path.
    mkfifo((m_files / "midi.fifo").c_str(), 0600);
}

ProgramSession::~ProgramSession() {
    // Removing the hold file lets any waiting zenity script exit, so no box keeps running after
    // the session.
    holdBoxes(false);
    // Program instances are killed outright and reaped so none is left as a zombie; the helpers
    // then get the gentler stopPid. After the body, m_xvfb, m_audio and m_files are destroyed in
    // reverse order of declaration.
    for (pid_t* pid : {&m_pid, &m_second}) {
        if (*pid <= 0) continue;
        kill(*pid, SIGKILL);
        int status = 0;
        waitpid(*pid, &status, 0);
        *pid = -1;
    }
    stopPid(m_openbox);
    stopPid(m_dbus);
}

// SIGTERM first, SIGKILL after 5 s without an exit; pid is reset so a second call does nothing.
void ProgramSession::stopPid(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    if (!waitFor(pid, 5000, status)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    pid = -1;
}

testsupport::EnvChanges ProgramSession::sessionEnvironment() const {
    return {{"DISPLAY", m_xvfb.display()}, {"DBUS_SESSION_BUS_ADDRESS", m_bus}};
}

// For helper daemons: the session display and bus plus the throwaway HOME, with stdout and stderr
// both going to a log in the temporary folder.
pid_t ProgramSession::spawn(const std::vector<std::string>& argv, const std::string& logName) {
    testsupport::EnvChanges env = sessionEnvironment();
    env.emplace_back("HOME", m_home);
    testsupport::SpawnOptions options;
    options.env = testsupport::environmentWith(env);
    options.out = options.err = m_files / logName;
    options.deathSignal = SIGTERM;
    return testsupport::spawn(argv, options);
}

bool ProgramSession::launch(const LaunchOptions& options) {
    // Only one first instance at a time, and only on a ready session; the cached bus name is
    // cleared because a new process gets a new unique name.
    if (m_pid > 0 || !ready()) return false;
    m_pid = startProgram(options, "program.out");
    m_busName.clear();
    return m_pid > 0;
}

bool ProgramSession::launchSecond(const LaunchOptions& options) {
    // m_busName is left alone: it keeps naming the first instance.
    if (m_second > 0 || !ready()) return false;
    m_second = startProgram(options, "program2.out");
    return m_second > 0;
}

pid_t ProgramSession::startProgram(const LaunchOptions& options, const std::string& outName) {
    // Stores are built before the fork as ChildFile values, so the prepare step only creates
    // folders and writes bytes; enginePath replaces TAP_ENGINE_PATH in the engine store only when
    // not empty.
    std::vector<ChildFile> stores;
    if (options.dataFolderStore)
        stores.push_back(storeFile("/opt/Velkor/orbitone DXQ",
                                   std::string("{\"base_dir\":\"") + STANDIN_ENGINE_DATA_DIR + "\"}"));
    if (options.engineStore)
        stores.push_back(storeFile("/opt/Velkor/Sostra",
                                   std::string("{\"path\":\"") +
                                       (options.enginePath.empty() ? TAP_ENGINE_PATH : options.enginePath) + "\"}"));
    // These strings are built here so the prepare lambda, which captures by reference, only reads
    // them.
    const std::string opt = "/opt";
    const std::string filler = options.fullFolder + "/filler";
    const std::string zenity = "/usr/bin/zenity";
    const std::string realZenity = m_files / "zenity.real";
    const std::string fakeZenity = m_files / "zenity";

    // The JACK client variables come first, then the display and bus, then the zenity script's
    // log, real-program and hold paths.
    testsupport::EnvChanges env = m_audio.clientEnvironment();
    const testsupport::EnvChanges session = sessionEnvironment();
    env.insert(env.end(), session.begin(), session.end());
    env.emplace_back("ZENITY_LOG", m_files / "zenity.log");
    env.emplace_back("ZENITY_REAL", realZenity);
    env.emplace_back("ZENITY_HOLD", m_files / "zenity.hold");
    if (!options.alsaConfig.empty()) env.emplace_back("ALSA_CONFIG_PATH", options.alsaConfig);
    // Always set: readTap reads this path after exit and liveTap reads the same path with ".live"
    // appended.
    env.emplace_back("ENGINE_TAP_FILE", tapPath());
    if (options.liveTap) env.emplace_back("ENGINE_TAP_LIVE", "1");
    // A sanitizer build of the program: GTK's lasting memory is no leak,
    // and the preloaded PortMidi comes before the sanitizer's runtime.
    // Once the back end has been set up on a thread of its own, the leak
    // check's record of the main thread's dynamic TLS holds a bad range
    // and its scan at exit crashes: that TLS is not tracked.
    env.emplace_back("LSAN_OPTIONS", "suppressions=" + (m_files / "gtk-leaks.supp"));
    const char* asan = getenv("ASAN_OPTIONS");
    // Existing options are kept and extended: unset gives just the three new options,
    // "detect_leaks=1" gives "detect_leaks=1:verify_asan_link_order=0:…", and an empty value adds
    // no leading colon.
    env.emplace_back("ASAN_OPTIONS", std::string(asan ? asan : "") + (asan && *asan ? ":" : "") +
                                         "verify_asan_link_order=0:fast_unwind_on_malloc=0:intercept_tls_get_addr=0");
    if (options.standinMidi) {
        // The preload and its device list and FIFO are set only with standinMidi; the FIFO is the
        // one pushMidi writes into.
        env.emplace_back("LD_PRELOAD", PORTMIDI_STANDIN_PATH);
        env.emplace_back("PORTMIDI_STANDIN_DEVICES", options.midiDevices);
        env.emplace_back("PORTMIDI_STANDIN_FIFO", m_files / "midi.fifo");
    }

    testsupport::SpawnOptions spawn;
    spawn.env = testsupport::environmentWith(env);
    spawn.out = spawn.err = m_files / outName;
    // Truncated so output() shows only this launch; the second instance writes program2.out
    // instead.
    spawn.truncate = true;
    // With private mounts, the tmpfs and bind mounts below are seen by the program alone, not by
    // the test process.
    spawn.privateMounts = true;
    // Each failing step returns its own code: 122 for /opt, 125 for the full folder, 123 and 124
    // for the two bind mounts. /opt is mounted before the stores so they land in the tmpfs, and
    // the system zenity is bound to zenity.real before the script covers it, or the real path
    // would end up holding the script.
    spawn.prepare = [&]() -> int {
        if (!testsupport::mountTmpfs(opt)) return 122;
        for (const ChildFile& store : stores) writeInChild(store);
        if (!options.fullFolder.empty()) {
            // The 64 KiB tmpfs hides the folder's own contents; fillUp then leaves it with no free
            // space.
            if (mount("none", options.fullFolder.c_str(), "tmpfs", 0, "size=64k") != 0) return 125;
            fillUp(filler);
        }
        if (!testsupport::bindMount(zenity, realZenity)) return 123;
        if (!testsupport::bindMount(fakeZenity, zenity)) return 124;
        // SIG_IGN dispositions survive exec, so the program starts with these signals ignored.
        for (int ignored : options.ignoredSignals) ::signal(ignored, SIG_IGN);
        return 0;
    };
    std::vector<std::string> argv = {STANDALONE_PATH};
    argv.insert(argv.end(), options.args.begin(), options.args.end());
    return testsupport::spawn(argv, spawn);
}

int ProgramSession::waitExit(int timeoutSeconds) { return waitExitOf(m_pid, timeoutSeconds); }

int ProgramSession::waitSecondExit(int timeoutSeconds) { return waitExitOf(m_second, timeoutSeconds); }

// -1 when no instance is tracked; on time-out the child is killed and 124 returned, as the timeout
// command does; pid is -1 afterwards either way.
int ProgramSession::waitExitOf(pid_t& pid, int timeoutSeconds) {
    if (pid <= 0) return -1;
    int status = 0;
    if (!waitFor(pid, timeoutSeconds * 1000, status)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        pid = -1;
        return 124;
    }
    pid = -1;
    return exitCode(status);
}

// Only the first instance is signalled.
bool ProgramSession::signal(int signalNumber) { return m_pid > 0 && kill(m_pid, signalNumber) == 0; }

std::string ProgramSession::output(bool second) const {
    return testsupport::readFile(m_files / (second ? "program2.out" : "program.out"));
}

// Every run shares tool.out, truncated at start, so runs must not overlap; stderr is discarded. On
// spawn failure or time-out, status stays -1 and out stays empty.
ToolRun ProgramSession::tool(const std::vector<std::string>& argv, int timeoutMs) {
    ToolRun result;
    const std::string outPath = m_files / "tool.out";
    testsupport::SpawnOptions options;
    options.env = testsupport::environmentWith(sessionEnvironment());
    options.out = outPath;
    options.err = "/dev/null";
    options.truncate = true;
    const pid_t pid = testsupport::spawn(argv, options);
    if (pid < 0) return result;
    int status = 0;
    if (!waitFor(pid, timeoutMs, status)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return result;
    }
    result.status = exitCode(status);
    result.out = testsupport::readFile(outPath);
    return result;
}

// Cached once found; with no running program it returns the cached value or empty at once.
std::string ProgramSession::busName() {
    if (!m_busName.empty() || m_pid <= 0) return m_busName;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (m_busName.empty() && Clock::now() < deadline) {
        const std::string names = tool({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                                        "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.ListNames"})
                                      .out;
        // Matches quoted unique names in the ListNames reply, such as ':1.23'; the substr strips
        // the quotes to give ":1.23".
        const std::regex unique("':[0-9]+\\.[0-9]+'");
        for (auto it = std::sregex_iterator(names.begin(), names.end(), unique); it != std::sregex_iterator(); ++it) {
            const std::string name = it->str().substr(1, it->str().size() - 2);
            const std::string pid =
                tool({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                      "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID", name})
                    .out;
            // gdbus prints the pid reply as "(uint32 4242,)\n", compared as text; the
            // introspection check means a name is only taken once the window object is exported.
            if (pid == "(uint32 " + std::to_string(m_pid) + ",)\n" &&
                tool({"gdbus", "introspect", "--session", "--dest", name, "--object-path", kWindowObject}).status == 0) {
                m_busName = name;
                break;
            }
        }
        if (m_busName.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return m_busName;
}

// busName() may wait up to 20 s; if it stays empty, gdbus gets an empty destination.
std::string ProgramSession::call(const std::string& object, const std::string& method,
                                 const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"gdbus", "call", "--session", "--dest", busName(), "--object-path", object,
                                     "--method", method};
    argv.insert(argv.end(), args.begin(), args.end());
    return tool(argv).out;
}

void ProgramSession::activate(const std::string& action) {
    // Reaped by a thread of its own: a modal dialog holds the reply back.
    std::vector<std::string> argv = {"gdbus", "call", "--session", "--dest", busName(), "--object-path", kWindowObject,
                                     "--method", "org.gtk.Actions.Activate", action, "[]", "{}"};
    // Activate takes the action name, an empty parameter array and empty platform data; the
    // detached thread reaps the gdbus process whenever its reply arrives, so no zombie is left.
    const pid_t pid = spawn(argv, "gdbus.log");
    if (pid > 0)
        std::thread([pid] {
            int status = 0;
            waitpid(pid, &status, 0);
        }).detach();
}

LiveTap ProgramSession::liveTap() const {
    LiveTap live;
    // The live file holds label/value pairs for blocks, events, frames and state sets in that
    // order; with no file yet, every field stays 0.
    std::istringstream in(testsupport::readFile(tapPath() + ".live"));
    std::string word;
    in >> word >> live.blocks >> word >> live.events >> word >> live.frames >> word >> live.statesSet;
    return live;
}

bool ProgramSession::pushMidi(const std::string& line) {
    // A non-blocking open of a FIFO for writing fails when no reader has it open, so this returns
    // false until the preloaded library has opened the FIFO.
    const int fd = ::open((m_files / "midi.fifo").c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) return false;
    const std::string text = line + "\n";
    // A short line is written by one write call, so it reaches the reader whole.
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

namespace {

// The window ids a search printed, one a line.
std::vector<std::string> windowIds(const std::string& out) {
    // Blank lines are skipped, so empty output gives no ids.
    std::vector<std::string> ids;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) ids.push_back(line);
    return ids;
}

bool contains(const std::vector<std::string>& ids, const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Asks done() every 100 ms (it runs tools) until it holds; false once
// timeoutMs passed first.
template <class Done>
bool pollUntil(Done done, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // done() is asked before the deadline is checked, so it runs at least once even with a zero
    // time-out.
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

} // namespace

int ProgramSession::windowCount(const std::string& title) {
    // xdotool takes the name as a regular expression; the anchors make it match the whole title,
    // and characters such as '.' keep their regex meaning. Hidden windows are counted too.
    return static_cast<int>(windowIds(tool({"xdotool", "search", "--name", "^" + title + "$"}).out).size());
}

std::vector<std::string> ProgramSession::shownWithTitle(const std::string& title) {
    return windowIds(tool({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}).out);
}

std::string ProgramSession::findWindow(const std::string& title, int timeoutMs) {
    std::vector<std::string> ids;
    // The assignment inside the predicate keeps the last search, so the first id listed is
    // returned.
    pollUntil([&] { return !(ids = shownWithTitle(title)).empty(); }, timeoutMs);
    return ids.empty() ? std::string() : ids.front();
}

bool ProgramSession::waitGone(const std::string& title, int timeoutMs) {
    return pollUntil([&] { return shownWithTitle(title).empty(); }, timeoutMs);
}

bool ProgramSession::closeWindow(const std::string& title, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // do-while sends at least one close request; each round waits 3 s for the title to vanish
    // before asking again.
    do {
        tool({"wmctrl", "-c", title}, 5000);
        if (waitGone(title, 3000)) return true;
    } while (Clock::now() < deadline);
    return false;
}

bool ProgramSession::focus(const std::string& window, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        // --sync waits for the activation, yet the focus check compares the focused id, newline
        // included, with the one asked for.
        tool({"xdotool", "windowactivate", "--sync", window}, 5000);
        // The program takes the focus the window manager offers in its own
        // time: offered again after a while.
        if (pollUntil([&] { return tool({"xdotool", "getwindowfocus"}).out == window + "\n"; }, 2000)) return true;
    } while (Clock::now() < deadline);
    return false;
}

std::vector<std::string> ProgramSession::shownWindows() {
    // The root's own children: frames of managed windows, and the menus,
    // which no window manager reparents.
    return windowIds(tool({"xdotool", "search", "--onlyvisible", "--maxdepth", "1", ""}).out);
}

std::string ProgramSession::waitNewWindow(const std::vector<std::string>& known, int timeoutMs) {
    std::string found;
    pollUntil(
        [&] {
            // When several new windows are shown, the last one listed is kept.
            for (const std::string& id : shownWindows())
                if (!contains(known, id)) found = id;
            return !found.empty();
        },
        timeoutMs);
    return found;
}

bool ProgramSession::waitHidden(const std::string& window, int timeoutMs) {
    return pollUntil([&] { return !contains(shownWindows(), window); }, timeoutMs);
}

std::vector<std::vector<std::string>> ProgramSession::boxes() const {
    std::vector<std::vector<std::string>> result;
    std::istringstream in(testsupport::readFile(m_files / "zenity.log"));
    std::vector<std::string> current;
    // Records are split on NUL bytes; each "--end--" closes one box, whose first entry is the
    // script's own path ($0). Arguments after the last marker are left out, and a missing log
    // gives no boxes.
    for (std::string line; std::getline(in, line, '\0');) {
        if (line == "--end--") {
            result.push_back(current);
            current.clear();
        } else {
            current.push_back(line);
        }
    }
    return result;
}

void ProgramSession::holdBoxes(bool hold) {
    // The file's presence alone is the signal the script polls every 100 ms; removing a missing
    // file is harmless.
    if (hold) testsupport::writeFile(m_files / "zenity.hold", "");
    else std::filesystem::remove(m_files / "zenity.hold");
}

// The script's append recreates the log with the next box.
void ProgramSession::clearBoxes() { std::filesystem::remove(m_files / "zenity.log"); }

// Runs a File menu dialog and answers it with a typed path and Return.
bool answerDialog(ProgramSession& session, const std::string& action, const std::string& title,
                  const std::string& path) {
    // activate() does not wait, so the dialog is found by polling its title.
    session.activate(action);
    const std::string dialog = session.findWindow(title);
    if (dialog.empty() || !session.focus(dialog)) return false;
    // The location entry opened first: a leading '/' typed into the file
    // list opens it too, but swallows the keys typed while it appears.
    session.tool({"xdotool", "key", "ctrl+l"});
    // A 20 ms delay between typed characters.
    session.tool({"xdotool", "type", "--delay", "20", path});
    session.tool({"xdotool", "key", "Return"});
    // A loaded machine can lose the Return while the entry still takes the
    // typed path: pressed again for as long as the dialog stays open.
    for (int attempt = 0; attempt < 10; ++attempt) {
        // Each round allows 3 s for the dialog to vanish, then refocuses it and presses Return
        // again; after ten rounds one last wait decides.
        if (session.waitGone(title, 3000)) return true;
        session.focus(dialog, 5000);
        session.tool({"xdotool", "key", "Return"});
    }
    return session.waitGone(title, 3000);
}

bool chooseBlockSize1024(ProgramSession& session, const std::string& screenshotFolder) {
    session.activate("Application.Preferences");
    const std::string dialog = session.findWindow("Audio/MIDI Preferences");
    if (dialog.empty() || !session.focus(dialog)) return false;
    // The screenshot is taken only when a folder is given.
    if (!screenshotFolder.empty()) session.tool({"import", "-window", dialog, screenshotFolder + "/preferences.png"});
    // The windows shown before the menu opens, so the popup is found as the one new top-level
    // window.
    const std::vector<std::string> before = session.shownWindows();
    for (const char* key : {"Tab", "Tab", "Tab", "space"}) session.tool({"xdotool", "key", key});
    // An empty id means no menu opened within the default 20 s.
    const std::string menu = session.waitNewWindow(before);
    if (menu.empty()) return false;
    if (!screenshotFolder.empty())
        session.tool({"import", "-window", "root", screenshotFolder + "/buffer-size-menu.png"});
    // From 128 the three Down presses pass 256 and 512 to 1024.
    for (const char* key : {"Down", "Down", "Down", "Return"}) session.tool({"xdotool", "key", key});
    // The menu must be gone before the next keys, or they would go to the menu rather than the
    // dialog.
    if (!session.waitHidden(menu)) return false;
    for (const char* key : {"Tab", "Return"}) session.tool({"xdotool", "key", key});
    // True once no visible window has the dialog's title, waiting up to the default 10 s.
    return session.waitGone("Audio/MIDI Preferences");
}

} // namespace programtest
