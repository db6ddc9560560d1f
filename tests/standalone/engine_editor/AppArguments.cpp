// The engine manager's entry, reduced to the program arguments: the module
// reaches the manager only through this symbol, resolved when the program is
// linked (the manager itself has its own suite).
#include "AppArguments.h"

#include "EngineOpcodes.h"

namespace editortest {
namespace {
std::vector<std::string> g_arguments;
int g_result = 0;
int g_queries = 0;
} // namespace

void setAppArguments(std::vector<std::string> arguments, int result) {
    g_arguments = std::move(arguments);
    g_result = result;
}

int appArgumentQueries() { return g_queries; }

} // namespace editortest

int engineManagerOpcode(int opcode, void* ptr, unsigned*, int, int, int, float) {
    if (opcode != VE_ENGINE_APP_ARGUMENTS_GET) return VE_ENGINE_RESULT_UNHANDLED;
    ++editortest::g_queries;
    if (!ptr) return VE_ENGINE_RESULT_FAILED;
    if (editortest::g_result != 0) return editortest::g_result;
    *static_cast<std::vector<std::string>*>(ptr) = editortest::g_arguments;
    return VE_ENGINE_RESULT_OK;
}
