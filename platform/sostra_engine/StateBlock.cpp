/*
 * Serialises the 300 plain parameter values into a self-describing block and validates such a
 * block before letting its values through. writeState clamps the requested size, fills the header,
 * copies the values and then stamps the checksum. readState runs the header checks in a fixed
 * order and reports the first failure as a StateError. Words are copied with memcpy in native byte
 * order.
 */
#include "StateBlock.h"

#include <cmath>
#include <cstring>

namespace sostra {

namespace {

// 16 + 300 * 4 = 1216. The checksum word occupies bytes 1216..1219, so the smallest block is 1220
// bytes.
constexpr size_t kChecksumOffset = kStateHeaderSize + kParameterCount * sizeof(float);

// FNV-1a over every byte of the block except the checksum field.
uint32_t checksum(const uint8_t* bytes, size_t size) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < size; ++i) {
        if (i >= kChecksumOffset && i < kChecksumOffset + sizeof(uint32_t)) continue;
        h ^= bytes[i];
        h *= 16777619u;
    }
    return h;
}

uint32_t readWord(const uint8_t* bytes, size_t offset) {
    uint32_t w;
    std::memcpy(&w, bytes + offset, sizeof w);
    return w;
}

void writeWord(uint8_t* bytes, size_t offset, uint32_t w) { std::memcpy(bytes + offset, &w, sizeof w); }

} // namespace

const char* stateErrorText(StateError error) {
    switch (error) {
    case StateError::None: return "accepted";
    case StateError::Null: return "no state data";
    case StateError::TooShort: return "state block too short";
    case StateError::TooLong: return "state block too long";
    case StateError::BadMagic: return "not a state block";
    case StateError::BadVersion: return "unknown state version";
    case StateError::BadSize: return "state size does not match";
    case StateError::BadCount: return "wrong parameter count";
    case StateError::BadChecksum: return "state checksum mismatch";
    case StateError::BadValue: return "state holds an invalid value";
    }
    return "state refused";
}

// The size is clamped rather than refused. A request of 100 yields a 1220-byte block, and anything
// over 16 MiB yields exactly 16 MiB.
void writeState(std::vector<uint8_t>& out, const float (&values)[kParameterCount], size_t size) {
    if (size < kStateMinimumSize) size = kStateMinimumSize;
    if (size > kStateMaximumSize) size = kStateMaximumSize;
    // Zero-filling first makes the padding deterministic before the checksum is taken.
    out.assign(size, 0);
    uint8_t* bytes = out.data();
    writeWord(bytes, 0, kStateMagic);
    writeWord(bytes, 4, kStateVersion);
    writeWord(bytes, 8, static_cast<uint32_t>(size));
    writeWord(bytes, 12, kParameterCount);
    // sizeof on the array reference is the full 1200 bytes, not a pointer size.
    std::memcpy(bytes + kStateHeaderSize, values, sizeof values);
    writeWord(bytes, kChecksumOffset, checksum(bytes, size));
}

StateError readState(const void* data, size_t size, float (&values)[kParameterCount]) {
    if (!data) return StateError::Null;
    // The length checks come before any readWord, so reads up to offset 1219 stay inside the
    // buffer.
    if (size < kStateMinimumSize) return StateError::TooShort;
    if (size > kStateMaximumSize) return StateError::TooLong;
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (readWord(bytes, 0) != kStateMagic) return StateError::BadMagic;
    if (readWord(bytes, 4) != kStateVersion) return StateError::BadVersion;
    if (readWord(bytes, 8) != size) return StateError::BadSize;
    if (readWord(bytes, 12) != static_cast<uint32_t>(kParameterCount)) return StateError::BadCount;
    if (readWord(bytes, kChecksumOffset) != checksum(bytes, size)) return StateError::BadChecksum;
    // Values go to a local copy first, so a non-finite entry leaves the caller's array unchanged.
    float loaded[kParameterCount];
    std::memcpy(loaded, bytes + kStateHeaderSize, sizeof loaded);
    for (float v : loaded)
        if (!std::isfinite(v)) return StateError::BadValue;
    std::memcpy(values, loaded, sizeof loaded);
    return StateError::None;
}

} // namespace sostra
