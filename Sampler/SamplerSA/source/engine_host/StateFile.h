// State files: the engine's state block, byte for byte, in a file ending in
// the state extension. One reader and one writer for every user of them
// (the engine host's start-up load, the application's File menu), and the
// texts that tell the user why a file was not loaded or saved.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velkor {

inline constexpr const char* kStateExtension = "sostra";

// "default.sostra": the default state file's name in a folder.
std::string defaultStateFileName();

enum class StateFileRead { Read, CannotOpen, NotRegular, TooLarge, Empty, Changed };

// The whole regular file, not empty, at most the largest block the engine
// takes, and of the size it had when opened (a file that shrank while read
// is refused). Never blocks on a special file.
StateFileRead readStateFile(const std::string& path, std::vector<uint8_t>& data);

// Why a file was not loaded, as the user is told.
const char* stateReadRefusal(StateFileRead result);
inline constexpr const char* kStateRefusedByEngine = "The instrument does not take this file.";
inline constexpr const char* kStateFileMissing = "The file does not exist.";
// The box text for a file that could not be loaded.
std::string notLoadedText(const std::string& path, const char* reason);

// Writes the block through a temporary file beside the target, which
// replaces the target only once every byte is written, synced and closed;
// on failure the old file stays as it was. The target keeps its permissions.
enum class StateFileWrite { Written, CannotCreate, CannotWrite };
struct StateFileWriteResult {
    StateFileWrite result = StateFileWrite::Written;
    int error = 0; // errno of the failing step
};
StateFileWriteResult writeStateFile(const std::string& path, const void* block, size_t size);

// The box text for a file that could not be saved, with the system's reason.
std::string notSavedText(const std::string& path, const StateFileWriteResult& write);

} // namespace velkor
