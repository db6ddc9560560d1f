// File dialogs of the standalone program: zenity's or kdialog's file
// selection runs as a child process and the chosen path comes back through
// its standard output. Main thread only; nothing here is locked.
#pragma once

#include "DialogManager.h"

#include <cstdint>
#include <string>
#include <vector>

namespace velkor {

struct MessageBoxProcess;

enum FileDialogMode : int32_t {
    FileDialogOpen = 0,
    FileDialogSave = 1,
    FileDialogFolder = 2,
};

// One running file dialog. Allocate with new: poll deletes the record once
// the dialog has ended.
struct FileDialogProcess {
    DialogTool tool = DialogToolNone;
    int32_t pid = -1;
    int32_t pipeFd = -1;
    int32_t exitStatus = -1;
    std::string startPath;
    std::string title;
    bool multiple = false;
    int32_t mode = FileDialogOpen;
    std::vector<std::string> filters;  // extensions without the dot

    FileDialogProcess(DialogTool tool, int32_t mode, std::string title, std::string startPath);
    // Closes the pipe and stops a pending replace question; a running file
    // selection child is left alone (use stop()).
    ~FileDialogProcess();
    FileDialogProcess(const FileDialogProcess&) = delete;
    FileDialogProcess& operator=(const FileDialogProcess&) = delete;

    // The dialog program's arguments for the record's tool (empty without one).
    std::vector<std::string> commandLine() const;

    // Starts the child; false without a tool or when it cannot be started.
    bool run();

    // 1 while the dialog (or the question whether to replace an existing
    // file) is open. 0 once it has ended: paths holds the chosen path (one
    // text, also for several files) or nothing, and the record has been
    // deleted. Never blocks.
    int poll(std::vector<std::string>& paths);

    // Ends running children (SIGTERM) and closes the pipe.
    void stop();

private:
    void drainOutput();
    bool askToReplace(const std::string& path);
    int finish(std::vector<std::string>& paths, std::vector<std::string> result);

    std::string m_output;
    bool m_readFailed = false;
    MessageBoxProcess* m_question = nullptr;  // "replace?" asked after the extension was appended
    std::string m_pendingPath;
};

// An open (forOpen) or save dialog handed to the client's manager, which may
// refuse it. filter is one extension without the dot (may be null). Always
// returns the empty text: the result arrives through the client's callback.
std::string openFileDialog(const char* title, const char* filter, const std::string& startPath, bool forOpen,
                           DialogClient* client);

// An open dialog, several files when multiple is set; the filter is not used.
// The manager's answer to canOpenDialog (false without client or manager).
bool openFilesDialog(const char* title, const char* filter, const std::string& startPath, DialogClient* client,
                     bool multiple);

// A choose-folder dialog handed to the client's manager. Returns the empty text.
std::string openFolderDialog(const char* title, const std::string& startPath, DialogClient* client);

// An open dialog without title, manager or result; it replaces (and closes)
// the previous detached dialog. 1 when started, 0 when the start failed, -1
// without a dialog program.
int openFileDialogDetached(const std::string& startPath);

// What a caller of VFileSelector fills in. Result texts owned by the selector
// are allocated with malloc.
struct VFileSelectorRequest {
    int32_t mode = FileDialogOpen;
    int32_t filterCount = 0;
    const char* const* filters = nullptr;
    char title[1024] = {};
    char* resultPath = nullptr;
    int32_t resultPathSize = 0;
    char** resultList = nullptr;
    int32_t resultCount = 0;
    int32_t ownsResultPath = 0;  // 1 when the selector frees resultPath
};

// A synchronous file selector. On Linux it never selects anything.
class VFileSelector {
public:
    VFileSelector() = default;
    virtual ~VFileSelector();
    VFileSelector(const VFileSelector&) = delete;
    VFileSelector& operator=(const VFileSelector&) = delete;

    // selector is the caller's handle (unused here); userData is kept.
    void init(void* selector, void* userData);
    // Binds the request and clears its results. Always false.
    bool select(VFileSelectorRequest* request);

    void* userData() const { return m_userData; }

private:
    void* m_userData = nullptr;
    VFileSelectorRequest* m_request = nullptr;
};

} // namespace velkor
