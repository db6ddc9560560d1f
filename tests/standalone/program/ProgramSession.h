// The whole standalone program as a user meets it: a private X server with a
// window manager, a private session bus, a JACK dummy server, the stand-in
// engine registered in a private mount namespace, a throwaway HOME, and a
// zenity that records every box it is asked for (file selections go on to
// the real zenity). One program runs at a time; the servers live as long as
// the session.
#pragma once

#include "AudioServers.h"
#include "TestSupport.h"
#include "Xvfb.h"

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace programtest {

inline constexpr const char* kWindowTitle = "Velkoria, Inc orbitone DXQ";
inline constexpr const char* kWindowObject = "/com/velkor/orbitone/DXQ/window/1";
inline constexpr const char* kMenubarObject = "/com/velkor/orbitone/DXQ/menus/menubar";

struct LaunchOptions {
    std::vector<std::string> args;      // after the program name
    bool standinMidi = false;           // preload the stand-in PortMidi
    std::string midiDevices;            // its PORTMIDI_STANDIN_DEVICES
    bool liveTap = false;               // the engine's tap also counts while it runs
    // The system stores the engine host reads: the data folder's and the
    // engine's, each left out when false; the engine path, when not empty,
    // in place of the tap engine.
    bool dataFolderStore = true;
    bool engineStore = true;
    std::string enginePath;
    // A folder (it must exist) that the program sees full: a small tmpfs
    // over it, filled up.
    std::string fullFolder;
    // Signals the program starts with ignored, as nohup leaves SIGHUP.
    std::vector<int> ignoredSignals;
    // ALSA's configuration file in place of the system's, when not empty.
    std::string alsaConfig;
};

// What the engine's tap has counted so far (with LaunchOptions::liveTap).
struct LiveTap {
    uint64_t blocks = 0;
    uint64_t events = 0;
    int frames = 0;
    uint64_t statesSet = 0;  // state blocks handed to the engine
};

struct ToolRun {
    int status = -1;
    std::string out;
};

class ProgramSession {
public:
    ProgramSession();
    ~ProgramSession();
    ProgramSession(const ProgramSession&) = delete;
    ProgramSession& operator=(const ProgramSession&) = delete;

    // Servers up; otherwise error() says which did not come up.
    bool ready() const { return m_error.empty(); }
    const std::string& error() const { return m_error; }

    bool launch(const LaunchOptions& options = {});
    bool running() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    // The program's exit status; 124 when it outlived the time-out (then killed).
    // The time-outs below only bound a failure: a sanitized program on a
    // loaded machine takes tens of seconds to show its window or to end.
    int waitExit(int timeoutSeconds = 90);
    // A second instance beside the running one, with the same HOME, display
    // and bus (its output in output(true)); its exit status as waitExit's.
    bool launchSecond(const LaunchOptions& options = {});
    int waitSecondExit(int timeoutSeconds = 90);
    pid_t secondPid() const { return m_second; }
    // Ends the X server under the running program, as a lost display does.
    void killDisplay() { m_xvfb.stop(); }
    // Sends a signal to the running program.
    bool signal(int signalNumber);
    // The program's standard output and error so far.
    std::string output(bool second = false) const;

    // The X id of the one window with exactly this title, waiting up to
    // timeoutMs; empty when there is none (or more than one: see windowCount).
    std::string findWindow(const std::string& title, int timeoutMs = 90000);
    int windowCount(const std::string& title);
    // Raises the window and waits until it has the keyboard focus; false
    // when it has not after timeoutMs.
    bool focus(const std::string& window, int timeoutMs = 20000);
    // The X ids of the viewable top-level windows on the display: window
    // manager frames and open menus.
    std::vector<std::string> shownWindows();
    // Waits until a top-level window other than those given is shown (a menu
    // that opened); its id, empty after timeoutMs.
    std::string waitNewWindow(const std::vector<std::string>& known, int timeoutMs = 20000);
    // Whether the window is no longer shown, waiting up to timeoutMs.
    bool waitHidden(const std::string& window, int timeoutMs = 20000);
    // Whether no visible window has this title any more, waiting up to timeoutMs.
    bool waitGone(const std::string& title, int timeoutMs = 10000);
    // Closes the windows of the title as the window manager's close button
    // does, asked again while one stays (a loaded machine can lose the
    // request); true once none is shown.
    bool closeWindow(const std::string& title, int timeoutMs = 30000);

    // A tool run on the session's display and bus, to its end.
    ToolRun tool(const std::vector<std::string>& argv, int timeoutMs = 20000);
    // The program's own name on the session bus (the application is not
    // unique, so it owns no well-known name); empty when it has none yet.
    std::string busName();
    // A method call on one of the program's objects; the reply as gdbus prints it.
    std::string call(const std::string& object, const std::string& method, const std::vector<std::string>& args = {});
    // Activates a window action over D-Bus without waiting for the reply (a
    // modal dialog holds it back).
    void activate(const std::string& action);
    // Writes one message line into the stand-in PortMidi's FIFO.
    bool pushMidi(const std::string& line);

    // The session's audio servers (the JACK server can be ended and started again).
    audiotest::AudioServers& audio() { return m_audio; }
    const std::string& home() const { return m_home; }
    std::string userFolder() const { return m_home + "/.config/Velkor/orbitone DXQ"; }
    std::string prefsPath() const { return m_home + "/.config/Velkor/orbitone DXQSA/.config"; }
    std::string logPath() const { return userFolder() + "/orbitone DXQ Standalone.log"; }
    std::string tapPath() const { return m_files / "tap"; }
    LiveTap liveTap() const;
    std::string scratch(const std::string& name) const { return m_files / name; }
    // While held, every box zenity is asked for stays on screen (the fake
    // zenity waits) until released.
    void holdBoxes(bool hold);
    // Every box the program asked zenity for, one argv per entry, in order.
    std::vector<std::vector<std::string>> boxes() const;
    void clearBoxes();

private:
    // The ids of the visible windows with exactly this title.
    std::vector<std::string> shownWithTitle(const std::string& title);
    // The display and bus of the session.
    testsupport::EnvChanges sessionEnvironment() const;
    pid_t spawn(const std::vector<std::string>& argv, const std::string& logName);
    pid_t startProgram(const LaunchOptions& options, const std::string& outName);
    int waitExitOf(pid_t& pid, int timeoutSeconds);
    void stopPid(pid_t& pid);

    testsupport::TempDir m_files;
    audiotest::AudioServers m_audio;
    testsupport::Xvfb m_xvfb;
    std::string m_home;
    std::string m_bus;
    pid_t m_dbus = -1;
    pid_t m_openbox = -1;
    pid_t m_pid = -1;
    pid_t m_second = -1;
    std::string m_busName;
    std::string m_error;
};

// Runs a File menu dialog and answers it with a typed path and Return.
bool answerDialog(ProgramSession& session, const std::string& action, const std::string& title,
                  const std::string& path);

// Application > Preferences driven from the keyboard: the fourth menu button
// is Buffer Size; its menu lists the JACK server's sizes, from 128, and three
// steps down is 1024; then OK. True once the dialog is gone. With a folder,
// screenshots of the dialog and the open menu are kept there.
bool chooseBlockSize1024(ProgramSession& session, const std::string& screenshotFolder = {});

} // namespace programtest
