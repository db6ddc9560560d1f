/*
 * Provides a fake command-line tool for tests: a shell script in a temporary folder that logs its
 * start and end to an events file and saves its arguments and environment under its pid. It also
 * prints a set answer, sleeps in tenth-of-a-second steps and exits with a set status. The setters
 * only rewrite the control files the script reads on each run, so they affect the next run.
 * installAs and disable put the script over /usr/bin through an overlay and bind mounts, which
 * need mount rights such as those runChecked offers a child with private mounts. events, runs and
 * the wait methods read the files back.
 */
#include "FakeTool.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

namespace testsupport {

namespace {

// The script reads answer, steps and exit afresh on every run. With no answer file it prints
// nothing.
std::string scriptFor(const std::string& dir) {
    // Absolute helper paths: tests may run the fake with a PATH of its own.
    // Sleeps in short foreground steps, so SIGTERM is handled within a tenth
    // of a second and no sleeper outlives the script for long.
    return "#!/bin/sh\n"
           "exec 2>/dev/null\n"
           "D='" + dir + "'\n"
           "trap 'echo \"term $$\" >> \"$D/events\"; exit 143' TERM\n"
           "printf '%s\\0' \"$0\" \"$@\" > \"$D/args.$$\"\n"
           "/bin/cat \"/proc/$$/environ\" > \"$D/env.$$\"\n"
           "echo \"start $$\" >> \"$D/events\"\n"
           "[ -f \"$D/answer\" ] && /bin/cat \"$D/answer\"\n"
           "n=$(/bin/cat \"$D/steps\"); i=0\n"
           "while [ \"$i\" -lt \"$n\" ]; do /bin/sleep 0.1 </dev/null >/dev/null; i=$((i + 1)); done\n"
           "echo \"end $$\" >> \"$D/events\"\n"
           "exit \"$(/bin/cat \"$D/exit\")\"\n";
}

// A trailing NUL adds no empty last part, empty text gives no parts, and two NULs in a row give an
// empty part between them.
std::vector<std::string> splitNul(const std::string& text) {
    std::vector<std::string> parts;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\0', begin);
        if (end == std::string::npos) end = text.size();
        parts.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return parts;
}

// lstat, so a dangling symbolic link still counts as existing.
bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

} // namespace

// Defaults: no sleep, exit status 0, an empty events log and no answer file.
FakeTool::FakeTool() {
    writeFile(m_dir / "tool", scriptFor(m_dir.path()), 0755);
    writeFile(m_dir / "steps", "0");
    writeFile(m_dir / "exit", "0");
    writeFile(m_dir / "events", "");
}

// Nothing was mounted unless ensureOverlay succeeded.
FakeTool::~FakeTool() {
    if (!m_overlaid) return;
    // Lazily: the binds on files of /usr/bin go with the overlay under them.
    umount2("/usr/bin", MNT_DETACH);
    umount2((m_dir / "overlay").c_str(), MNT_DETACH);
}

// Each name gets its own folder holding a copy of the script, for use in a PATH. All copies log to
// the same files as the main one, and an existing folder is reused.
std::string FakeTool::pathFolderWith(const std::string& name) const {
    std::string folder = m_dir / ("bin-" + name);
    mkdir(folder.c_str(), 0755);
    writeFile(folder + "/" + name, scriptFor(m_dir.path()), 0755);
    return folder;
}

void FakeTool::setAnswer(const std::string& standardOutput) {
    writeFile(m_dir / "answer", standardOutput);
}

void FakeTool::setExitStatus(int status) {
    writeFile(m_dir / "exit", std::to_string(status));
}

void FakeTool::setSleepSeconds(double seconds) {
    // Seconds are rounded to tenths: 0.25 gives 3 steps, 0.24 gives 2.
    writeFile(m_dir / "steps", std::to_string(static_cast<long>(seconds * 10 + 0.5)));
}

bool FakeTool::ensureOverlay() {
    if (m_overlaid) return true;
    // Upper and work folders on a tmpfs of their own: overlay refuses some
    // file systems as upper layer. Mounted before any bind mount on a file of
    // /usr/bin, which the overlay would otherwise hide.
    const std::string base = m_dir / "overlay";
    mkdir(base.c_str(), 0755);
    // If the tmpfs cannot be mounted, no overlay is made and m_overlaid stays false.
    if (!mountTmpfs(base)) return false;
    mkdir((base + "/upper").c_str(), 0755);
    mkdir((base + "/work").c_str(), 0755);
    const std::string options = "lowerdir=/usr/bin,upperdir=" + base + "/upper,workdir=" + base + "/work";
    // The overlay lies over /usr/bin itself, so new files go to the upper folder on the tmpfs.
    if (mount("overlay", "/usr/bin", "overlay", 0, options.c_str()) != 0) return false;
    m_overlaid = true;
    return true;
}

bool FakeTool::installAs(const std::string& name) {
    if (!ensureOverlay()) return false;
    const std::string target = "/usr/bin/" + name;
    // An existing program is covered by a bind mount of the script. A new name is written into the
    // overlay and must then be executable.
    if (exists(target)) return bindMount(scriptPath(), target);
    writeFile(target, scriptFor(m_dir.path()), 0755);
    return access(target.c_str(), X_OK) == 0;
}

bool FakeTool::disable(const std::string& name) {
    if (!ensureOverlay()) return false;
    const std::string target = "/usr/bin/" + name;
    if (!exists(target)) return true;
    // An empty file with mode 0644 is bound over the program. Success requires that the target is
    // then no longer executable.
    writeFile(m_dir / "not-executable", "", 0644);
    return bindMount(m_dir / "not-executable", target) && access(target.c_str(), X_OK) != 0;
}

std::vector<std::string> FakeTool::events() const {
    std::vector<std::string> lines;
    std::string text = readFile(m_dir / "events");
    // A line still being written is not an event yet.
    text.erase(text.find_last_of('\n') == std::string::npos ? 0 : text.find_last_of('\n') + 1);
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<FakeTool::Run> FakeTool::runs() const {
    std::vector<Run> result;
    for (const std::string& line : events()) {
        if (line.rfind("start ", 0) != 0) continue;
        Run run;
        // The pid follows the six characters of "start ". Its args file holds the script's $0
        // first, then its arguments.
        run.pid = std::stoi(line.substr(6));
        run.args = splitNul(readFile(m_dir / ("args." + std::to_string(run.pid))));
        run.env = splitNul(readFile(m_dir / ("env." + std::to_string(run.pid))));
        result.push_back(std::move(run));
    }
    return result;
}

bool FakeTool::waitForEvent(const std::string& line, int timeoutMs) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Polls every 10 ms and always checks at least once, even after a timeout of zero.
    for (;;) {
        for (const std::string& event : events())
            if (event == line) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool FakeTool::waitForRuns(size_t count, int timeoutMs) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (runs().size() >= count) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

::testing::AssertionResult runChecked(const std::function<void()>& body, bool privateMounts) {
    const int status = runInChild(
        [&] {
            body();
            return ::testing::Test::HasFailure() ? 1 : 0;
        },
        privateMounts);
    if (status == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the checks in a child process failed (exit status " << status
                                         << "; its failures are printed above it)";
}

} // namespace testsupport
