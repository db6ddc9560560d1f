#include "StateFile.h"

#include "PlatformTools.h"
#include "SostraInterface.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace velkor {

std::string defaultStateFileName() { return std::string("default.") + kStateExtension; }

StateFileRead readStateFile(const std::string& path, std::vector<uint8_t>& data) {
    uint64_t size = 0;
    switch (readRegularFile(path, ENGINE_MAX_STATE_SIZE, data, &size)) {
    case RegularFileRead::Read: break;
    case RegularFileRead::CannotOpen: return StateFileRead::CannotOpen;
    case RegularFileRead::NotRegular: return StateFileRead::NotRegular;
    case RegularFileRead::TooLarge:
    case RegularFileRead::NoMemory: return StateFileRead::TooLarge;
    }
    if (data.empty()) return StateFileRead::Empty;
    if (data.size() != size) return StateFileRead::Changed;
    return StateFileRead::Read;
}

const char* stateReadRefusal(StateFileRead result) {
    if (result == StateFileRead::CannotOpen) return "The file cannot be opened.";
    return "The file is empty, too large or cannot be read.";
}

std::string notLoadedText(const std::string& path, const char* reason) {
    return "\"" + path + "\" could not be loaded.\n" + reason;
}

StateFileWriteResult writeStateFile(const std::string& path, const void* block, size_t size) {
    const auto failed = [](StateFileWrite how) { return StateFileWriteResult{how, errno}; };
    const std::string folder = getParentFolder(path);
    std::string temp = folder + "/." + getFileName(path) + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) return failed(StateFileWrite::CannotCreate);
    // The target's permissions, or those a new file would get.
    struct stat old {};
    if (stat(path.c_str(), &old) == 0) {
        (void)fchmod(fd, old.st_mode & 07777);
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        (void)fchmod(fd, 0666 & ~mask);
    }
    FILE* file = fdopen(fd, "wb");
    if (!file) {
        const StateFileWriteResult result = failed(StateFileWrite::CannotCreate);
        close(fd);
        unlink(temp.c_str());
        return result;
    }
    int error = 0;
    const auto step = [&](bool ok) {
        if (!ok && error == 0) error = errno ? errno : EIO;
        return ok;
    };
    errno = 0;
    bool ok = step(size > 0 && block && std::fwrite(block, 1, size, file) == size);
    ok = step(std::fflush(file) == 0) && ok;
    ok = step(fsync(fileno(file)) == 0) && ok;
    ok = step(std::fclose(file) == 0) && ok;
    if (ok) ok = step(std::rename(temp.c_str(), path.c_str()) == 0);
    if (!ok) {
        unlink(temp.c_str());
        return {StateFileWrite::CannotWrite, error};
    }
    return {};
}

std::string notSavedText(const std::string& path, const StateFileWriteResult& write) {
    const std::string reason = write.error ? std::strerror(write.error) : "unknown error";
    const char* what = write.result == StateFileWrite::CannotCreate ? "The file cannot be created: "
                                                                       : "The file cannot be written: ";
    return "\"" + path + "\" could not be saved.\n" + what + reason + ".";
}

} // namespace velkor
