// IBStream over bytes in memory, with chunking, capacity and length options.
#include "Vst3TestHost.h"

#include <algorithm>
#include <cstring>

namespace vst3host {

using namespace Steinberg;

// Each call hands out at most m_readChunk bytes when that is positive. Bytes past those held count
// only when the tail is readable, and they come back as zeros. Example: 10 held, a readable tail
// of 5, position 8, 10 asked: 7 are given, 2 copied and 5 zeroed. At or past the end the call
// still succeeds, reporting 0 bytes.
tresult PLUGIN_API MemoryStream::read(void* buffer, int32 numBytes, int32* numBytesRead) {
    ++m_readCalls;
    if (numBytesRead) *numBytesRead = 0;
    if (numBytes < 0 || (numBytes > 0 && !buffer)) return kInvalidArgument;
    int64 n = numBytes;
    if (m_readChunk > 0) n = std::min<int64>(n, m_readChunk);
    const auto held = static_cast<int64>(m_bytes.size());
    const int64 size = held + (m_tailReadable ? m_tail : 0);
    n = std::max<int64>(0, std::min(n, size - m_position));
    const int64 copied = std::max<int64>(0, std::min(n, held - m_position));
    if (copied > 0) std::memcpy(buffer, m_bytes.data() + m_position, static_cast<size_t>(copied));
    if (n > copied) std::memset(static_cast<uint8_t*>(buffer) + copied, 0, static_cast<size_t>(n - copied));
    m_position += n;
    m_bytesRead += n;
    if (numBytesRead) *numBytesRead = static_cast<int32>(n);
    return kResultOk;
}

// A negative m_capacity means unlimited. A stream already at capacity returns kResultFalse, while
// a partial write near the limit succeeds with fewer bytes. Writing after a seek past the end
// fills the gap with zeros.
tresult PLUGIN_API MemoryStream::write(void* buffer, int32 numBytes, int32* numBytesWritten) {
    ++m_writeCalls;
    if (numBytesWritten) *numBytesWritten = 0;
    if (numBytes < 0 || (numBytes > 0 && !buffer)) return kInvalidArgument;
    if (numBytes == 0) return kResultOk;
    int64 n = numBytes;
    if (m_writeChunk > 0) n = std::min<int64>(n, m_writeChunk);
    if (m_capacity >= 0) n = std::max<int64>(0, std::min(n, m_capacity - m_position));
    if (n == 0) return kResultFalse;
    const auto end = static_cast<size_t>(m_position + n);
    if (m_bytes.size() < end) m_bytes.resize(end, 0);
    std::memcpy(m_bytes.data() + m_position, buffer, static_cast<size_t>(n));
    m_position += n;
    if (numBytesWritten) *numBytesWritten = static_cast<int32>(n);
    return kResultOk;
}

tresult PLUGIN_API MemoryStream::seek(int64 pos, int32 mode, int64* result) {
    // Only the first m_seekLimit calls succeed; calls with a bad mode count too.
    if (m_seekLimit >= 0 && m_seekCalls >= m_seekLimit) return kResultFalse;
    ++m_seekCalls;
    int64 base = 0;
    switch (mode) {
    case IBStream::kIBSeekSet: base = 0; break;
    case IBStream::kIBSeekCur: base = m_position; break;
    // The end includes the tail even when it is unreadable, so the reported length can exceed what
    // read will give.
    case IBStream::kIBSeekEnd: base = static_cast<int64>(m_bytes.size()) + m_tail; break;
    default: return kInvalidArgument;
    }
    const int64 target = base + pos;
    // Seeking past the end is allowed; only a negative target is refused.
    if (target < 0) return kInvalidArgument;
    m_position = target;
    if (result) *result = m_position;
    return kResultOk;
}

tresult PLUGIN_API MemoryStream::tell(int64* pos) {
    if (!pos) return kInvalidArgument;
    *pos = m_position;
    return kResultOk;
}

void MemoryStream::setBytes(std::vector<uint8_t> bytes) {
    m_bytes = std::move(bytes);
    m_position = 0;
}

void MemoryStream::truncate(size_t size) {
    if (size < m_bytes.size()) m_bytes.resize(size);
    // Keeps the position inside the shortened buffer.
    m_position = std::min<int64>(m_position, static_cast<int64>(m_bytes.size()));
}

} // namespace vst3host
