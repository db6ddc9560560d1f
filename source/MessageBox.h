// Message boxes run as a dialog program (zenity or kdialog) in a child
// process; without either program they go to the console.
#pragma once

#include "DialogManager.h"

#include <cstdint>
#include <string>

namespace velkor {

enum class MessageBoxKind : int32_t {
    YesNo = 0,
    OkCancel = 1,
    Info = 2,
    Error = 3,
};

// One message box. Allocate with new: poll deletes the record once its child
// has ended.
struct MessageBoxProcess {
    DialogTool tool = DialogToolNone;
    int32_t pid = -1;
    int32_t pipeFd = -1;
    int32_t exitStatus = -1;
    std::string title;
    std::string text;
    MessageBoxKind kind = MessageBoxKind::Info;
    bool timeout = false;

    MessageBoxProcess(DialogTool tool, MessageBoxKind kind, std::string title, std::string text, bool timeout);
    // Closes the pipe; a running child is left alone (use stop()).
    ~MessageBoxProcess();
    MessageBoxProcess(const MessageBoxProcess&) = delete;
    MessageBoxProcess& operator=(const MessageBoxProcess&) = delete;

    // Writes the command line to standard output and starts the child; without
    // a tool, writes the box to the console and returns true. False when the
    // child cannot be started.
    bool run();

    // 1 while the child runs. 0 once it has ended: exitStatus is its exit code
    // (-1 after a signal or without a child) and the record has been deleted.
    int poll(int& exitStatus);

    // Ends a running child (SIGTERM) and closes the pipe.
    void stop();
};

// An Info box. Without a client it is the detached box, which replaces (and
// closes) the previous detached box. With a client the manager may refuse it
// and otherwise owns it.
void showInfoBox(DialogClient* client, const char* title, const char* text);
void showInfoBox(DialogClient* client, const std::string& title, const std::string& text);

// An Info box for a program about to end: shown at once, without a
// manager, it stays on screen after the program and neither replaces nor
// is replaced by another box.
void showBoxAtQuit(const std::string& title, const std::string& text);

// A YesNo or OkCancel box handed to the client's manager; nothing is shown
// without a client or manager. The answer is the child's exit status (0 for
// the affirmative button). Always true.
bool askYesNo(DialogClient* client, const char* title, const char* text, void* extra = nullptr);
bool askYesNo(DialogClient* client, const std::string& title, const std::string& text, void* extra = nullptr);
bool askOkCancel(DialogClient* client, const char* title, const char* text, void* extra = nullptr);
bool askOkCancel(DialogClient* client, const std::string& title, const std::string& text, void* extra = nullptr);

} // namespace velkor
