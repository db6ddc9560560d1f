#include "PluginLog.h"

#include "LinuxPaths.h"
#include "Log.h"
#include "StringTools.h"

#include <cstring>
#include <mutex>
#include <new>
#include <utility>

namespace velkor {

namespace {

// The module's logger. Deleting it when the module is unloaded writes the
// closing lines and the "@"; once that has happened no logger is made again,
// and lines written later find no stream and are dropped.
class ModuleLog {
public:
    ~ModuleLog() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_unloaded = true;
        delete std::exchange(m_logger, nullptr);
    }

    void open(const std::string& path) {
        auto* logger = new (std::nothrow) ConsoleLogger();
        if (!logger) return;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_unloaded) {
            delete logger;
            return;
        }
        delete std::exchange(m_logger, logger);
        logger->open(path);
    }

private:
    std::mutex m_mutex;
    ConsoleLogger* m_logger = nullptr;
    bool m_unloaded = false;
};

ModuleLog g_moduleLog;
std::once_flag g_openOnce;

} // namespace

std::string hostProgramBaseName(const std::string& executablePath) {
    const size_t slash = executablePath.find_last_of('/');
    std::string name = slash == std::string::npos ? executablePath : executablePath.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos) name.erase(dot);
    return name;
}

std::string pluginLogPath(const std::string& folder, const ProductInfo& info, int32_t hostFormatWord,
                          const std::string& executablePath) {
    std::string path = folder + "/" + fixedFieldText(info.productName);
    path += hostFormatSuffix(static_cast<uint32_t>(hostFormatWord));
    path += '_';
    path += hostProgramBaseName(executablePath);
    if (info.multiFlag1 && info.multiFlag2) path += "_Multi";
    path += ".log";
    return path;
}

void openPluginLogOnce(const ProductInfo& info, int32_t hostFormatWord) {
    std::call_once(g_openOnce, [&] {
        try {
            const std::string folder = getAppSupportPath(fixedFieldText(info.vendorName), fixedFieldText(info.productName));
            // Without the user folder there is no place for the log; never
            // write one at the file-system root.
            if (folder.empty()) return;
            g_moduleLog.open(pluginLogPath(folder, info, hostFormatWord, getExecutablePath()));
        } catch (...) {
            // No log; the plug-in goes on without one.
        }
    });
}

} // namespace velkor
