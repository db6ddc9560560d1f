// The GTK application layer and its window as a user meets them: the probe
// program (GtkShellProbe.cpp) runs on a private Xvfb under its own D-Bus
// session; the window is found by its title, measured with xwininfo, closed
// with the window manager, and the menus and window actions are read and
// activated over D-Bus with gdbus.
#include "TestSupport.h"
#include "LogReader.h"
#include "Threads.h"
#include "Xvfb.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using testsupport::eventually;
using testsupport::readFile;
using testsupport::TempDir;

const std::string kObjectPath = "/com/velkor/orbitone/DXQ";

// A child process we started, with its environment and output files; ended
// by its pid when still running at the end.
class Process {
public:
    Process() = default;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process() { stop(); }

    bool start(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
               const std::string& outPath) {
        m_out = outPath;
        testsupport::SpawnOptions options;
        options.env = testsupport::environmentWith(testsupport::EnvChanges(env.begin(), env.end()));
        options.out = outPath;
        options.err = outPath + ".err";
        options.truncate = true;
        const pid_t pid = testsupport::spawn(args, options);
        if (pid < 0) return false;
        m_pid = pid;
        return true;
    }

    std::string output() const { return readFile(m_out); }
    std::string errors() const { return readFile(m_out + ".err"); }
    bool printed(const std::string& line) const { return countLines(line) > 0; }
    int countLines(const std::string& line) const {
        std::istringstream in(output());
        int n = 0;
        for (std::string l; std::getline(in, l);)
            if (l == line) ++n;
        return n;
    }
    // The rest of the first line that starts with prefix.
    std::string value(const std::string& prefix) const {
        std::istringstream in(output());
        for (std::string l; std::getline(in, l);)
            if (l.rfind(prefix, 0) == 0) return l.substr(prefix.size());
        return {};
    }
    bool waitFor(const std::string& line, int timeoutMs = 30000) const {
        return eventually([&] { return printed(line) || !running(); }, timeoutMs) && printed(line);
    }

    bool running() const {
        if (m_pid <= 0) return false;
        int status = 0;
        pid_t r = waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            m_pid = -1;
            return false;
        }
        return r == 0;
    }
    // Exit status, or -1 when it has not ended within the time.
    int wait(int timeoutMs = 30000) {
        if (!eventually([&] { return !running(); }, timeoutMs)) return -1;
        return m_status;
    }
    void stop() {
        if (!running()) return;
        kill(m_pid, SIGTERM);
        if (wait(10000) < 0 && m_pid > 0) {
            kill(m_pid, SIGKILL);
            int status = 0;
            waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
    }
    pid_t pid() const { return m_pid; }

private:
    mutable pid_t m_pid = -1;
    mutable int m_status = -1;
    std::string m_out;
};

// A private X server, optionally openbox on it, and a D-Bus session kept by
// dbus-run-session around a sleeping shell whose pid we hold.
class Desktop {
public:
    explicit Desktop(bool windowManager) {
        if (!m_xvfb.start()) {
            m_error = m_xvfb.error();
            return;
        }
        const std::string busFile = m_dir / "bus";
        const std::string pidFile = m_dir / "bus.pid";
        m_bus.start({"dbus-run-session", "--", "sh", "-c",
                     "echo \"$DBUS_SESSION_BUS_ADDRESS\" > '" + busFile + ".tmp' && mv '" + busFile + ".tmp' '" +
                         busFile + "' && echo $$ > '" + pidFile + "' && exec sleep 600"},
                    {}, m_dir / "bus.out");
        if (!eventually([&] { return !readFile(pidFile).empty() && !readFile(busFile).empty(); })) {
            m_error = "no D-Bus session: " + m_bus.errors();
            return;
        }
        m_address = readFile(busFile);
        m_address.erase(m_address.find_last_not_of("\n") + 1);
        m_sleeper = std::stoi(readFile(pidFile));
        if (windowManager) {
            m_wm.start({"openbox"}, env(), m_dir / "openbox.out");
            if (!eventually([&] { return shell("wmctrl -m >/dev/null 2>&1 && echo ok") == "ok\n"; })) {
                m_error = "openbox did not start: " + m_wm.errors();
                return;
            }
        }
        m_ready = true;
    }
    ~Desktop() {
        m_wm.stop();
        if (m_sleeper > 0) kill(m_sleeper, SIGTERM);  // dbus-run-session then ends its bus
        m_bus.wait(10000);
        m_bus.stop();
        m_xvfb.stop();
    }

    bool ready() const { return m_ready; }
    const std::string& error() const { return m_error; }
    const TempDir& dir() const { return m_dir; }

    std::map<std::string, std::string> env() const {
        return {{"DISPLAY", m_xvfb.display()}, {"DBUS_SESSION_BUS_ADDRESS", m_address}, {"GDK_BACKEND", "x11"},
                {"XAUTHORITY", "/dev/null"}, {"NO_AT_BRIDGE", "1"}};
    }

    // Runs a shell command with the desktop's environment; its stdout.
    std::string shell(const std::string& command) const {
        std::string line;
        for (const auto& [name, value] : env()) line += name + "='" + value + "' ";
        line += "sh -c \"" + command + "\"";
        std::string out;
        if (FILE* pipe = popen(line.c_str(), "r")) {
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
            pclose(pipe);
        }
        return out;
    }

    void startProbe(Process& probe, const std::string& tag, std::vector<std::string> options) {
        std::vector<std::string> args = {GTK_SHELL_PROBE, tag};
        args.insert(args.end(), options.begin(), options.end());
        probe.start(args, env(), m_dir / ("probe-" + tag + ".out"));
    }

    std::string gdbus(const Process& probe, const std::string& path, const std::string& methodAndArgs) const {
        return shell("gdbus call --session --timeout 10 --dest " + probe.value("bus-name ") +
                     " --object-path " + path + " --method " + methodAndArgs + " 2>&1");
    }
    // Activation runs in the background: a quitting program may never answer.
    void activate(const Process& probe, const std::string& action) const {
        shell("gdbus call --session --timeout 10 --dest " + probe.value("bus-name ") + " --object-path " +
              kObjectPath + "/window/1 --method org.gtk.Actions.Activate " + action +
              " '[]' '{}' >/dev/null 2>&1 &");
    }
    // The ids of the windows whose title is exactly this one.
    std::vector<unsigned long> windowsTitled(const std::string& title) const {
        std::vector<unsigned long> ids;
        std::istringstream in(shell("xdotool search --name '^" + title + "\\$' 2>/dev/null"));
        for (unsigned long id; in >> id;) ids.push_back(id);
        return ids;
    }

private:
    TempDir m_dir;
    testsupport::Xvfb m_xvfb;
    Process m_bus;
    Process m_wm;
    pid_t m_sleeper = -1;
    std::string m_address;
    std::string m_error;
    bool m_ready = false;
};

std::string field(const std::string& text, const std::string& name) {
    std::smatch m;
    if (std::regex_search(text, m, std::regex("\\n\\s*" + name + ":\\s*([^\\n]*)"))) return m[1];
    return {};
}

std::string geometry(const Desktop& desktop, unsigned long id) {
    const std::string info = desktop.shell("xwininfo -id " + std::to_string(id));
    return field(info, "Width") + "x" + field(info, "Height");
}

// The geometry xwininfo -children gives for one child ("WxH+X+Y").
std::string childGeometry(const Desktop& desktop, unsigned long parent, unsigned long child) {
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%lx", child);
    std::istringstream in(desktop.shell("xwininfo -children -id " + std::to_string(parent)));
    for (std::string line; std::getline(in, line);) {
        if (line.find(std::string(hex) + " ") == std::string::npos) continue;
        std::smatch m;
        if (std::regex_search(line, m, std::regex("(\\d+x\\d+[+-]-?\\d+[+-]-?\\d+)"))) return m[1];
    }
    return {};
}

// The dictionaries of a menu's items as gdbus prints them: {'k': <v>, ...}.
std::vector<std::string> menuItems(const std::string& reply) {
    std::vector<std::string> items;
    std::regex dict("\\{[^{}]*\\}");
    for (auto it = std::sregex_iterator(reply.begin(), reply.end(), dict); it != std::sregex_iterator(); ++it)
        items.push_back(it->str());
    return items;
}

bool hasItem(const std::vector<std::string>& items, const std::string& label, const std::string& action,
             const std::string& accel = {}) {
    return std::any_of(items.begin(), items.end(), [&](const std::string& item) {
        return item.find("'label': <'" + label + "'>") != std::string::npos &&
               (action.empty() || item.find("'action': <'" + action + "'>") != std::string::npos) &&
               (accel.empty() ? item.find("'accel'") == std::string::npos
                              : item.find("'accel': <'" + accel + "'>") != std::string::npos);
    });
}

// One window from start to Quit: the window, the embedded editor and the
// XEmbed notification, resizing, the menus and window actions over D-Bus,
// and a quit that ends run() before willTerminate. The probe gets a file
// argument on its command line, which GTK must never see.
TEST(GtkShell, WindowEmbedsEditorExportsMenusAndQuits) {
    Desktop desktop(false);
    ASSERT_TRUE(desktop.ready()) << desktop.error();
    const std::string log = desktop.dir() / "probe.log";
    Process probe;
    desktop.startProbe(probe, "A", {"--extra-menus", "--log", log, "/nonexistent/state.dxq"});
    ASSERT_TRUE(probe.waitFor("placed")) << probe.output() << probe.errors();

    // Found by its exact title; client size plus the 25-pixel menubar.
    const unsigned long xid = std::stoul(probe.value("window-xid "));
    EXPECT_EQ(desktop.windowsTitled("GtkShell Probe A"), std::vector<unsigned long>{xid});
    EXPECT_EQ(geometry(desktop, xid), "400x325");

    // Only GDK's own windows when the editor was placed the first time:
    // nothing of theirs moved, and the program lived on.
    EXPECT_EQ(probe.value("gdk-children "), "1");

    // The editor sits below the menubar, mapped, told once who embeds it.
    const unsigned long child = std::stoul(probe.value("child-xid "));
    EXPECT_EQ(childGeometry(desktop, xid, child), "400x300+0+25");
    EXPECT_EQ(childGeometry(desktop, xid, std::stoul(probe.value("gdk-child "))), "1x1+-1+-1");
    EXPECT_TRUE(eventually([&] {
        return field(desktop.shell("xwininfo -id " + std::to_string(child)), "Map State") == "IsViewable";
    }));
    const std::string notify = "client-message _XEMBED format=32 0 0 0 " + std::to_string(xid) + " 1";
    EXPECT_TRUE(probe.waitFor(notify));

    // setWindowSize(640, 480), once told: 640 x 505, reported once.
    ASSERT_EQ(kill(probe.pid(), SIGUSR1), 0);
    ASSERT_TRUE(probe.waitFor("resize")) << probe.output();
    EXPECT_TRUE(eventually([&] { return geometry(desktop, xid) == "640x505"; })) << geometry(desktop, xid);
    EXPECT_TRUE(probe.waitFor("size-changed 640 505")) << probe.output();
    EXPECT_TRUE(probe.printed("mapped"));
    // Shown at (50, 50): the cleared position is reported at once.
    EXPECT_TRUE(probe.printed("position-changed 50 50")) << probe.output();

    // Menubar: the default menus in order, then the probe's own.
    const std::string menus = desktop.gdbus(probe, kObjectPath + "/menus/menubar", "org.gtk.Menus.Start '[0,1,2,3]'");
    const auto items = menuItems(menus);
    EXPECT_TRUE(hasItem(items, "About", "win.Application.About")) << menus;
    EXPECT_TRUE(hasItem(items, "Preferences", "win.Application.Preferences")) << menus;
    EXPECT_TRUE(hasItem(items, "Quit", "win.Application.Quit", "<Primary>q")) << menus;
    EXPECT_TRUE(hasItem(items, "Open...", "win.File.Open")) << menus;
    EXPECT_TRUE(hasItem(items, "Save as...", "win.File.Saveas")) << menus;
    EXPECT_TRUE(hasItem(items, "Save as default", "win.File.Saveasdefault")) << menus;
    // Blanks become '_' in the action name, not in the label. GLib takes no
    // '_' in an action name, so that item gets no accelerator.
    EXPECT_TRUE(hasItem(items, "Do thing", "win.Extra_Menu.Do_thing")) << menus;
    std::vector<size_t> order;
    for (const char* label : {"'Application'", "'File'", "'Extra Menu'", "'Empty'", "'About'", "'Preferences'",
                              "'Quit'", "'Open...'", "'Save as...'", "'Save as default'"})
        order.push_back(menus.find("'label': <" + std::string(label) + ">"));
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()) && order.back() != std::string::npos) << menus;
    EXPECT_EQ(menus.find("'~'"), std::string::npos) << menus;
    // Six defaults, two new items, one repeated File/Open that added nothing.
    EXPECT_EQ(probe.value("item-counter "), "9");

    // The window's six actions.
    const std::string actions = desktop.gdbus(probe, kObjectPath + "/window/1", "org.gtk.Actions.List");
    std::set<std::string> names;
    std::regex quoted("'([^']*)'");
    for (auto it = std::sregex_iterator(actions.begin(), actions.end(), quoted); it != std::sregex_iterator(); ++it)
        if ((*it)[1].str().find('.') != std::string::npos) names.insert((*it)[1]);
    EXPECT_EQ(names, (std::set<std::string>{"Application.About", "Application.Preferences", "Application.Quit",
                                            "File.Open", "File.Saveas", "File.Saveasdefault"}))
        << actions;

    EXPECT_EQ(probe.countLines(notify), 1) << probe.output();
    EXPECT_EQ(probe.countLines("size-changed 640 505"), 1) << probe.output();

    // Quit ends run(); willTerminate follows.
    desktop.activate(probe, "Application.Quit");
    EXPECT_EQ(probe.wait(), 0) << probe.output() << probe.errors();
    EXPECT_EQ(probe.errors().find("CRITICAL"), std::string::npos) << probe.errors();
    const std::string out = probe.output();
    const size_t mayQuit = out.find("may-quit yes");
    const size_t returned = out.find("run-returned 0 started=1");
    const size_t terminated = out.find("will-terminate");
    EXPECT_TRUE(mayQuit != std::string::npos && returned != std::string::npos && terminated != std::string::npos &&
                mayQuit < returned && returned < terminated)
        << out;

    // Every setWindowSize logs the scale factor it disregards.
    const auto lines = testsupport::readLog(log);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const testsupport::LogLine& l) {
        return l.level == "I:" && l.message.rfind("GTK Reported scale factor:", 0) == 0 &&
               l.message.size() > 42 && l.message.substr(l.message.size() - 16) == " disregarding...";
    })) << readFile(log);
}

// Under a window manager, three instances with the same application id at
// once: each runs on its own. One refuses to quit and is then closed by the
// window manager; one has no window listener and is closed the same way;
// one keeps its window when told of the close.
TEST(GtkShell, InstancesRunOnTheirOwnRefuseQuitAndCloseByWindowManager) {
    Desktop desktop(true);
    ASSERT_TRUE(desktop.ready()) << desktop.error();
    Process refusing, plain, unheard;
    desktop.startProbe(refusing, "B1", {"--refuse-quit"});
    ASSERT_TRUE(refusing.waitFor("placed")) << refusing.output() << refusing.errors();
    desktop.startProbe(plain, "B2", {"--keep-on-close"});
    desktop.startProbe(unheard, "B3", {"--no-listener"});
    ASSERT_TRUE(plain.waitFor("placed")) << plain.output() << plain.errors();
    ASSERT_TRUE(unheard.waitFor("placed")) << unheard.output() << unheard.errors();

    // Non-unique: each has its own window and keeps running.
    EXPECT_EQ(desktop.windowsTitled("GtkShell Probe B1").size(), 1u);
    EXPECT_EQ(desktop.windowsTitled("GtkShell Probe B2").size(), 1u);
    EXPECT_EQ(desktop.windowsTitled("GtkShell Probe B3").size(), 1u);
    EXPECT_TRUE(refusing.running() && plain.running() && unheard.running());

    // Quit refused: still running, its window still there.
    desktop.activate(refusing, "Application.Quit");
    ASSERT_TRUE(refusing.waitFor("may-quit no")) << refusing.output();
    // A second request on the same path is answered only after the first was
    // handled in full: then a quit that went ahead would show.
    desktop.activate(refusing, "Application.Quit");
    ASSERT_TRUE(eventually([&] { return refusing.countLines("may-quit no") == 2; })) << refusing.output();
    EXPECT_TRUE(refusing.running());
    EXPECT_FALSE(refusing.printed("run-returned 0 started=1"));
    EXPECT_EQ(desktop.windowsTitled("GtkShell Probe B1").size(), 1u);

    // The window manager's close: closed once, the window goes, run() ends.
    desktop.shell("wmctrl -c 'GtkShell Probe B1'");
    EXPECT_EQ(refusing.wait(), 0) << refusing.output() << refusing.errors();
    EXPECT_EQ(refusing.countLines("closed"), 1) << refusing.output();
    EXPECT_TRUE(refusing.printed("run-returned 0 started=1")) << refusing.output();
    EXPECT_TRUE(refusing.printed("focus-in")) << refusing.output();

    // A window nobody listens to still closes, and its events go nowhere.
    desktop.shell("wmctrl -c 'GtkShell Probe B3'");
    EXPECT_EQ(unheard.wait(), 0) << unheard.output() << unheard.errors();
    EXPECT_TRUE(unheard.printed("run-returned 0 started=1")) << unheard.output();
    EXPECT_FALSE(unheard.printed("mapped") || unheard.printed("closed")) << unheard.output();

    // The other instance was not disturbed. Its listener keeps the window
    // when told of a close: GTK does not destroy it either, and the close
    // is reported once.
    EXPECT_TRUE(plain.running());
    desktop.shell("wmctrl -c 'GtkShell Probe B2'");
    ASSERT_TRUE(plain.waitFor("closed")) << plain.output();
    // A later event on the window, handled after whatever the close set off.
    const auto b2 = desktop.windowsTitled("GtkShell Probe B2");
    ASSERT_EQ(b2.size(), 1u);
    const auto moves = [&] {
        const std::string out = plain.output();
        int n = 0;
        for (size_t at = out.find("position-changed "); at != std::string::npos;
             at = out.find("position-changed ", at + 1))
            ++n;
        return n;
    };
    const int movesBefore = moves();
    desktop.shell("xdotool windowmove " + std::to_string(b2.front()) + " 120 140");
    ASSERT_TRUE(eventually([&] { return moves() > movesBefore; })) << plain.output();
    EXPECT_EQ(plain.countLines("closed"), 1) << plain.output();
    EXPECT_TRUE(plain.running());
    EXPECT_EQ(desktop.windowsTitled("GtkShell Probe B2").size(), 1u);
    desktop.activate(plain, "Application.Quit");
    EXPECT_EQ(plain.wait(), 0) << plain.output() << plain.errors();
    EXPECT_TRUE(plain.printed("will-terminate")) << plain.output();
}

} // namespace
