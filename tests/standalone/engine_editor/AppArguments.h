// The program arguments the module reads from the engine manager's entry.
// The suite's own entry serves them; every other operation is unhandled.
#pragma once

#include <string>
#include <vector>

namespace editortest {

// What the next VE_ENGINE_APP_ARGUMENTS_GET answers: result (0 for success)
// and the arguments it hands out.
void setAppArguments(std::vector<std::string> arguments, int result = 0);
// How often the module asked.
int appArgumentQueries();

} // namespace editortest
