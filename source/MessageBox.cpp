/*
 * Shows message boxes by running zenity or kdialog as a child process, or by printing to the
 * console when neither tool is chosen. Each box is a MessageBoxProcess that builds its tool's
 * argument list, starts the child and is later polled for its exit status. A box opened through a
 * DialogClient is allocated on the heap, handed to the client's manager with the client's
 * callback, and deletes itself in poll once its child ends. Info boxes without a client live in
 * one static holder, where each new box replaces and stops the previous one.
 */
#include "MessageBox.h"

#include "ChildProcess.h"

#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

namespace velkor {

namespace {

// Used both for console messages and for echoing each argument of a dialog command.
void writeLine(FILE* stream, const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
}

std::vector<std::string> zenityArguments(const MessageBoxProcess& box) {
    std::vector<std::string> args{kZenityPath};
    switch (box.kind) {
    case MessageBoxKind::YesNo:
        // YesNo relabels zenity's question buttons; OkCancel keeps zenity's default labels.
        args.insert(args.end(), {"--question", "--ok-label=Yes", "--cancel-label=No"});
        break;
    case MessageBoxKind::OkCancel: args.emplace_back("--question"); break;
    case MessageBoxKind::Info: args.emplace_back("--info"); break;
    case MessageBoxKind::Error: args.emplace_back("--error"); break;
    }
    args.emplace_back("--modal");
    // Markup is turned off so the text is shown as given.
    args.emplace_back("--no-markup");
    args.push_back("--text=" + box.text);
    if (!box.title.empty()) args.push_back("--title=" + box.title);
    // Only the detached info boxes and the box at quit ask for the timeout.
    if (box.timeout) args.emplace_back("--timeout=5");
    return args;
}

// kdialog ends with status 0 for Yes / OK / Continue, like zenity.
std::vector<std::string> kdialogArguments(const MessageBoxProcess& box) {
    std::vector<std::string> args{kKdialogPath};
    switch (box.kind) {
    // kdialog gets no timeout option, so a box marked with a timeout stays until answered.
    case MessageBoxKind::YesNo: args.insert(args.end(), {"--yesno", box.text}); break;
    case MessageBoxKind::OkCancel:
        args.insert(args.end(), {"--yesno", box.text, "--yes-label", "OK", "--no-label", "Cancel"});
        break;
    case MessageBoxKind::Info: args.insert(args.end(), {"--msgbox", box.text}); break;
    case MessageBoxKind::Error: args.insert(args.end(), {"--error", box.text}); break;
    }
    if (!box.title.empty()) args.insert(args.end(), {"--title", box.title});
    return args;
}

void writeToConsole(const MessageBoxProcess& box) {
    writeLine(stdout, "Velkor products require 'zenity' or 'kdialog' to interract with the user");
    FILE* stream = stdout;
    const char* label = "Velkor Info:";
    switch (box.kind) {
    case MessageBoxKind::YesNo: label = "Velkor YesNo:"; break;
    case MessageBoxKind::OkCancel: label = "Velkor OkCancel:"; break;
    case MessageBoxKind::Info: label = "Velkor Info:"; break;
    case MessageBoxKind::Error:
        label = "Velkor Error:";
        stream = stderr;
        break;
    }
    // stdout is flushed first so that an error line written to stderr follows the notice above it.
    std::fflush(stdout);
    writeLine(stream, label + box.title + ":" + box.text);
    std::fflush(stream);
}

// The info box shown without a manager. Released at process exit without
// stopping its child, so a box shown just before exit stays on screen.
std::unique_ptr<MessageBoxProcess>& detachedBox() {
    static std::unique_ptr<MessageBoxProcess> box;
    return box;
}

// A null string becomes an empty one.
std::string textOf(const char* s) {
    return s ? std::string(s) : std::string();
}

// Returns true on every path, even when no box is shown; the answer reaches the client only
// through its callback. The manager receives the box before run, so it holds the box even when the
// child fails to start.
bool askManaged(DialogClient* client, MessageBoxKind kind, const char* title, const char* text, void* extra) {
    if (!client || !client->manager) return true;
    if (!client->manager->canOpenDialog(title, text, nullptr, false, extra)) return true;
    auto* box = new MessageBoxProcess(chooseDialogTool(), kind, textOf(title), textOf(text), false);
    client->manager->dialogOpened(box, &client->callback);
    box->run();
    return true;
}

} // namespace

MessageBoxProcess::MessageBoxProcess(DialogTool tool_, MessageBoxKind kind_, std::string title_, std::string text_,
                                     bool timeout_)
    : tool(tool_), title(std::move(title_)), text(std::move(text_)), kind(kind_), timeout(timeout_) {}

// Passes -1 instead of pid, which is what lets the detached box leave its child running at exit.
MessageBoxProcess::~MessageBoxProcess() {
    int32_t keepChild = -1;
    stopDialogChild(keepChild, pipeFd);
}

// The arguments are echoed to stdout before the child starts; on the console path no child is
// started.
bool MessageBoxProcess::run() {
    std::vector<std::string> args;
    switch (tool) {
    case DialogToolZenity: args = zenityArguments(*this); break;
    case DialogToolKdialog: args = kdialogArguments(*this); break;
    default: writeToConsole(*this); return true;
    }
    for (const std::string& arg : args) writeLine(stdout, arg);
    std::fflush(stdout);
    return startDialogChild(args, pid, pipeFd);
}

// Returns 1 while the child runs. Otherwise it stores the exit status, stops the child and deletes
// the object, so only a heap-allocated box may be polled, and the caller must not touch it after a
// 0 return.
int MessageBoxProcess::poll(int& result) {
    if (pollDialogChild(pid, exitStatus) == 1) return 1;
    result = exitStatus;
    stop();
    delete this;
    return 0;
}

void MessageBoxProcess::stop() {
    stopDialogChild(pid, pipeFd);
}

void showInfoBox(DialogClient* client, const char* title, const char* text) {
    if (client) {
        // With a client but no manager, or when the manager refuses, nothing is shown.
        if (!client->manager || !client->manager->canOpenDialog(title, text, nullptr, false, nullptr)) return;
        auto* box = new MessageBoxProcess(chooseDialogTool(), MessageBoxKind::Info, textOf(title), textOf(text), false);
        client->manager->dialogOpened(box, &client->callback);
        box->run();
        return;
    }
    std::unique_ptr<MessageBoxProcess>& holder = detachedBox();
    // The previous detached box is stopped before it is replaced.
    if (holder) {
        holder->stop();
        holder.reset();
    }
    holder = std::make_unique<MessageBoxProcess>(chooseDialogTool(), MessageBoxKind::Info, textOf(title), textOf(text),
                                                 true);
    holder->run();
}

void showInfoBox(DialogClient* client, const std::string& title, const std::string& text) {
    showInfoBox(client, title.c_str(), text.c_str());
}

void showBoxAtQuit(const std::string& title, const std::string& text) {
    // The box is built on the stack and run without being polled.
    MessageBoxProcess box(chooseDialogTool(), MessageBoxKind::Info, title, text, true);
    (void)box.run();
}

// Always true; see askManaged.
bool askYesNo(DialogClient* client, const char* title, const char* text, void* extra) {
    return askManaged(client, MessageBoxKind::YesNo, title, text, extra);
}

bool askYesNo(DialogClient* client, const std::string& title, const std::string& text, void* extra) {
    return askManaged(client, MessageBoxKind::YesNo, title.c_str(), text.c_str(), extra);
}

bool askOkCancel(DialogClient* client, const char* title, const char* text, void* extra) {
    return askManaged(client, MessageBoxKind::OkCancel, title, text, extra);
}

bool askOkCancel(DialogClient* client, const std::string& title, const std::string& text, void* extra) {
    return askManaged(client, MessageBoxKind::OkCancel, title.c_str(), text.c_str(), extra);
}

} // namespace velkor
