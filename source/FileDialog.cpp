// Runs on the main thread; poll is driven by a GUI timer and never blocks:
// the pipe is non-blocking and read only as far as it holds data.
#include "FileDialog.h"

#include "ChildProcess.h"
#include "Log.h"
#include "MessageBox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <utility>

namespace velkor {

namespace {

std::string textOf(const char* s) {
    return s ? std::string(s) : std::string();
}

std::string upperCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool entryExists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

std::string replaceQuestion(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return "\"" + name + "\" already exists. Do you want to replace it?\n"
           "Replacing it will overwrite its current contents.";
}

// The open dialog without manager; replaced (and closed) by the next one.
std::unique_ptr<FileDialogProcess>& detachedDialog() {
    static std::unique_ptr<FileDialogProcess> dialog;
    return dialog;
}

// Steps common to the managed dialogs once the manager has accepted.
void startManaged(FileDialogProcess* dialog, DialogClient* client) {
    client->manager->dialogOpened(dialog, &client->callback);
    if (dialog->tool != DialogToolNone) dialog->run();
}

} // namespace

FileDialogProcess::FileDialogProcess(DialogTool tool_, int32_t mode_, std::string title_, std::string startPath_)
    : tool(tool_), startPath(std::move(startPath_)), title(std::move(title_)), mode(mode_) {}

FileDialogProcess::~FileDialogProcess() {
    if (m_question) {
        m_question->stop();
        delete m_question;
    }
    int32_t keepChild = -1;
    stopDialogChild(keepChild, pipeFd);
}

std::vector<std::string> FileDialogProcess::commandLine() const {
    std::vector<std::string> args;
    if (tool == DialogToolZenity) {
        args = {kZenityPath, "--file-selection"};
        if (mode == FileDialogFolder) args.emplace_back("--directory");
        if (mode == FileDialogSave) args.insert(args.end(), {"--save", "--confirm-overwrite"});
        if (multiple) args.emplace_back("--multiple");
        if (!title.empty()) args.push_back("--title=" + title);
        if (!startPath.empty()) args.push_back("--filename=" + startPath);
        for (const std::string& filter : filters)
            args.push_back("--file-filter=" + upperCase(filter) + " files | *." + filter);
        if (!filters.empty()) args.emplace_back("--file-filter=All files | *");
    } else if (tool == DialogToolKdialog) {
        args = {kKdialogPath};
        if (mode == FileDialogOpen) args.insert(args.end(), {"--getopenfilename", "--separate-output"});
        if (mode == FileDialogSave) args.emplace_back("--getsavefilename");
        if (mode == FileDialogFolder) args.emplace_back("--getexistingdirectory");
        if (multiple) args.emplace_back("--multiple");
        if (!title.empty()) args.insert(args.end(), {"--title", title});
        if (!startPath.empty()) args.push_back(startPath);
    }
    return args;
}

bool FileDialogProcess::run() {
    m_output.clear();
    m_readFailed = false;
    const std::vector<std::string> args = commandLine();
    if (args.empty()) return false;
    if (!startDialogChild(args, pid, pipeFd)) return false;
    const int flags = fcntl(pipeFd, F_GETFL);
    if (flags < 0 || fcntl(pipeFd, F_SETFL, flags | O_NONBLOCK) < 0) {
        logWarning("File dialog: cannot make its pipe non-blocking");
        stop();
        return false;
    }
    return true;
}

// Takes what the pipe holds now; also while the child runs, so a long answer
// never fills the pipe and stalls the child.
void FileDialogProcess::drainOutput() {
    if (pipeFd < 0 || m_readFailed) return;
    char chunk[1024];
    for (;;) {
        const ssize_t n = read(pipeFd, chunk, sizeof chunk);
        if (n > 0) {
            m_output.append(chunk, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            logWarning("File dialog: reading its answer failed, errno ", errno);
            m_readFailed = true;
        }
        return;  // end of file, or nothing more for now
    }
}

int FileDialogProcess::poll(std::vector<std::string>& paths) {
    if (m_question) {
        int answer = -1;
        if (m_question->poll(answer) == 1) return 1;
        m_question = nullptr;  // poll deleted it
        std::vector<std::string> result;
        if (answer == 0) result.push_back(m_pendingPath);
        return finish(paths, std::move(result));
    }

    drainOutput();
    if (pollDialogChild(pid, exitStatus) == 1) return 1;
    // The child has ended: everything it wrote is in the pipe. A descendant
    // still holding the write end cannot hold us up: the read never waits.
    drainOutput();

    std::string text = m_readFailed ? std::string() : std::move(m_output);
    m_output.clear();
    if (text.empty() || text.front() != '/') return finish(paths, {});
    if (text.back() == '\n') text.pop_back();
    if (mode == FileDialogSave && filters.size() == 1) {
        const std::string extension = "." + filters.front();
        if (!endsWith(text, extension)) {
            text += extension;
            // The dialog confirmed only the name without the extension.
            if (entryExists(text) && askToReplace(text)) return 1;
        }
    }
    return finish(paths, {std::move(text)});
}

bool FileDialogProcess::askToReplace(const std::string& path) {
    if (tool == DialogToolNone) return false;
    stopDialogChild(pid, pipeFd);
    m_pendingPath = path;
    m_question = new MessageBoxProcess(tool, MessageBoxKind::YesNo, title, replaceQuestion(path), false);
    // A question that cannot be started has no child: it ends at the next
    // poll without an answer, and nothing is replaced.
    if (!m_question->run()) logWarning("File dialog: cannot ask whether to replace ", path);
    return true;
}

int FileDialogProcess::finish(std::vector<std::string>& paths, std::vector<std::string> result) {
    paths = std::move(result);
    stop();
    delete this;
    return 0;
}

void FileDialogProcess::stop() {
    if (m_question) m_question->stop();
    stopDialogChild(pid, pipeFd);
}

std::string openFileDialog(const char* title, const char* filter, const std::string& startPath, bool forOpen,
                           DialogClient* client) {
    if (!client || !client->manager) return {};
    if (!client->manager->canOpenDialog(title, filter, startPath.c_str(), forOpen, nullptr)) return {};
    auto* dialog = new FileDialogProcess(chooseDialogTool(), forOpen ? FileDialogOpen : FileDialogSave,
                                         textOf(title), startPath);
    if (filter) dialog->filters.emplace_back(filter);
    startManaged(dialog, client);
    return {};
}

bool openFilesDialog(const char* title, const char* filter, const std::string& startPath, DialogClient* client,
                     bool multiple) {
    if (!client || !client->manager) return false;
    if (!client->manager->canOpenDialog(title, filter, startPath.c_str(), true, nullptr)) return false;
    auto* dialog = new FileDialogProcess(chooseDialogTool(), FileDialogOpen, textOf(title), startPath);
    dialog->multiple = multiple;
    startManaged(dialog, client);
    return true;
}

std::string openFolderDialog(const char* title, const std::string& startPath, DialogClient* client) {
    if (!client || !client->manager) return {};
    if (!client->manager->canOpenDialog(title, nullptr, startPath.c_str(), true, nullptr)) return {};
    startManaged(new FileDialogProcess(chooseDialogTool(), FileDialogFolder, textOf(title), startPath), client);
    return {};
}

int openFileDialogDetached(const std::string& startPath) {
    std::unique_ptr<FileDialogProcess>& holder = detachedDialog();
    if (holder) {
        holder->stop();
        holder.reset();
    }
    const DialogTool tool = chooseDialogTool();
    if (tool == DialogToolNone) return -1;
    holder = std::make_unique<FileDialogProcess>(tool, FileDialogOpen, std::string(), startPath);
    return holder->run() ? 1 : 0;
}

VFileSelector::~VFileSelector() {
    if (!m_request) return;
    if (m_request->ownsResultPath == 1) {
        std::free(m_request->resultPath);
        m_request->resultPath = nullptr;
        m_request->resultPathSize = 0;
    }
    if (m_request->resultList) {
        for (int32_t i = 0; i < m_request->resultCount; ++i) std::free(m_request->resultList[i]);
        std::free(m_request->resultList);
        m_request->resultList = nullptr;
    }
}

void VFileSelector::init(void* /*selector*/, void* userData) {
    m_userData = userData;
    m_request = nullptr;
}

bool VFileSelector::select(VFileSelectorRequest* request) {
    m_request = request;
    if (!request) return false;
    request->resultCount = 0;
    if (request->resultPath && request->resultPathSize > 0) request->resultPath[0] = '\0';
    return false;
}

} // namespace velkor
