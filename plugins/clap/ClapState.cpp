// The state extension: the state is the engine's block, byte for byte.
#include <algorithm>
#include <new>
#include <vector>

#include "ClapExtensions.h"
#include "ClapPlugin.h"
#include "Log.h"
#include "ZUNOWrapper.h"

namespace clapshell {

namespace {

bool stateSave(const clap_plugin_t* p, const clap_ostream_t* stream) {
    my_plug_t* self = my_plug_t::from(p);
    return self && self->stateSave(stream);
}
bool stateLoad(const clap_plugin_t* p, const clap_istream_t* stream) {
    my_plug_t* self = my_plug_t::from(p);
    return self && self->stateLoad(stream);
}

} // namespace

extern const clap_plugin_state_t kStateExtension = {stateSave, stateLoad};

// Streams may take fewer bytes than offered: write until all are taken. A
// state past the largest one load takes back is not written at all.
bool my_plug_t::stateSave(const clap_ostream_t* stream) {
    if (!stream || !stream->write || !m_wrapper) return false;
    void* data = nullptr;
    const int64_t size = m_wrapper->getStateChunk(&data);
    // No bytes is the engine failing, not an empty state.
    if (size <= 0 || !data) return false;
    if (static_cast<uint64_t>(size) > kMaxStateSize) {
        velkor::logError("CLAP state not saved: the engine block of ", size, " bytes is larger than ", kMaxStateSize,
                         " bytes");
        return false;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    int64_t written = 0;
    while (written < size) {
        const int64_t n = stream->write(stream, bytes + written, static_cast<uint64_t>(size - written));
        if (n <= 0 || n > size - written) return false;
        written += n;
    }
    return true;
}

// Streams may give fewer bytes than asked: read until the end of the stream.
// The buffer grows with the data; a stream longer than the largest state is
// refused, and so is one without a byte.
bool my_plug_t::stateLoad(const clap_istream_t* stream) {
    if (!stream || !stream->read) return false;
    constexpr size_t kFirstRead = 64 * 1024;
    std::vector<uint8_t> buffer;
    size_t total = 0;
    while (true) {
        if (total == buffer.size()) {
            // One byte past the bound shows a state that is too large.
            if (total > kMaxStateSize) {
                velkor::logError("CLAP state refused: more than ", kMaxStateSize, " bytes");
                return false;
            }
            try {
                buffer.resize(std::min(std::max(buffer.size() * 2, kFirstRead), kMaxStateSize + 1));
            } catch (const std::bad_alloc&) {
                velkor::logError("CLAP state refused: no memory for the state");
                return false;
            }
        }
        const int64_t n = stream->read(stream, buffer.data() + total, buffer.size() - total);
        if (n == 0) break;
        if (n < 0 || static_cast<uint64_t>(n) > buffer.size() - total) {
            velkor::logError("CLAP state refused: the stream failed after ", total, " bytes");
            return false;
        }
        total += static_cast<size_t>(n);
    }
    if (total == 0) {
        velkor::logError("CLAP state refused: empty stream");
        return false;
    }
    if (!m_wrapper) return false;
    const int32_t code = m_wrapper->setStateChunk(buffer.data(), static_cast<uint32_t>(total));
    if (code != velkor::ENGINE_OK) {
        velkor::logError("CLAP state refused: the engine refused the block of ", total, " bytes (code ", code, ")");
        return false;
    }
    return true;
}

} // namespace clapshell
