// Dialog programs and the hand-over of asynchronous dialogs (message boxes
// and file dialogs) to an owner that polls them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velkor {

// The program a dialog runs as; chosen anew for every dialog.
enum DialogTool : int32_t {
    DialogToolNone = -1,
    DialogToolZenity = 0,
    DialogToolKdialog = 1,
};

inline constexpr const char* kZenityPath = "/usr/bin/zenity";
inline constexpr const char* kKdialogPath = "/usr/bin/kdialog";

// zenity when it is executable, otherwise kdialog when it is, otherwise none.
DialogTool chooseDialogTool();

// Completion of a dialog that reports back: the chosen paths of a file dialog.
using DialogCallback = std::function<void(const std::vector<std::string>& paths)>;

// Owner of asynchronous dialogs. No virtual destructor: an implementation is
// never deleted through this interface.
class VFileDialogManager {
public:
    // Asked before a dialog is started; false stops it. detail is a file
    // dialog's filter or a message box's text; startPath and forOpen belong to
    // file dialogs, extra to message boxes. Any text may be null.
    virtual bool canOpenDialog(const char* title, const char* detail, const char* startPath, bool forOpen,
                               void* extra) = 0;
    // Receives the new MessageBoxProcess or FileDialogProcess and the caller's
    // completion; the manager owns the record from now on.
    virtual void dialogOpened(void* record, DialogCallback* callback) = 0;
    // Forgets the pending dialog and its completion.
    virtual void dialogClosed() = 0;

protected:
    ~VFileDialogManager() = default;
};

// What a caller hands to a dialog that reports back.
struct DialogClient {
    VFileDialogManager* manager = nullptr;
    DialogCallback callback;
};

} // namespace velkor
