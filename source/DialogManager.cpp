#include "DialogManager.h"

#include <unistd.h>

namespace velkor {

DialogTool chooseDialogTool() {
    if (access(kZenityPath, X_OK) == 0) return DialogToolZenity;
    if (access(kKdialogPath, X_OK) == 0) return DialogToolKdialog;
    return DialogToolNone;
}

} // namespace velkor
