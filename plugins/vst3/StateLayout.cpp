#include "StateLayout.h"

#include <cstring>

#include "SostraInterface.h"
#include "StreamIO.h"

namespace velkor {

using namespace Steinberg;

namespace {

constexpr int64_t kWrappedBankHeader = 176;  // "VstW" header, then the bank header
constexpr int64_t kBankHeader = 160;         // "CcnK" bank header alone
constexpr int64_t kOwnHeader = 8;            // bypass, size

int32_t readLE32(const uint8_t* p) {
    return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

uint32_t readBE32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

bool tagAt(const uint8_t* p, const char (&tag)[5]) {
    return std::memcmp(p, tag, 4) == 0;
}

bool rewind(IBStream* stream) {
    return stream->seek(0, IBStream::kIBSeekSet, nullptr) == kResultOk;
}

StateLayout unreadable(const char* why) {
    StateLayout layout;
    layout.fault = why;
    return layout;
}

static_assert(ENGINE_MAX_STATE_SIZE == size_t{16} << 20, "the refusal below names the bound");

// The block of size bytes at position, when the stream holds it and the
// engine may take it.
StateLayout& placeBlock(StateLayout& layout, int64_t position, uint64_t size, int64_t length) {
    layout.blockPosition = position;
    if (size == 0)
        layout.fault = "no engine block";
    else if (position > length || size > static_cast<uint64_t>(length - position))
        layout.fault = "engine block larger than the rest of the stream";
    else if (size > ENGINE_MAX_STATE_SIZE)
        layout.fault = "engine block larger than 16 MiB";
    else
        layout.blockSize = static_cast<uint32_t>(size);
    return layout;
}

} // namespace

StateLayout readStateLayout(IBStream* stream) {
    if (!stream) return unreadable("no stream");
    int64 length = 0;
    if (stream->seek(0, IBStream::kIBSeekEnd, nullptr) != kResultOk || stream->tell(&length) != kResultOk ||
        length < 0)
        return unreadable("stream length unknown");
    if (!rewind(stream)) return unreadable("stream cannot be rewound");

    StateLayout layout;
    uint8_t header[kWrappedBankHeader];
    if (length > kWrappedBankHeader) {
        if (readFully(stream, header, kWrappedBankHeader) < kWrappedBankHeader)
            return unreadable("stream shorter than its length");
        if (static_cast<int32_t>(readBE32(header + 28)) > 0 && tagAt(header, "VstW") && tagAt(header + 16, "CcnK")) {
            layout.kind = StateLayout::Kind::WrappedBank;
            layout.bypass = readLE32(header + 12) > 0;
            return placeBlock(layout, kWrappedBankHeader, static_cast<uint64_t>(length - kWrappedBankHeader), length);
        }
        if (!rewind(stream)) return unreadable("stream cannot be rewound");
    }
    if (length > kBankHeader) {
        if (readFully(stream, header, kBankHeader) < kBankHeader) return unreadable("stream shorter than its length");
        if (tagAt(header, "CcnK")) {
            layout.kind = StateLayout::Kind::Bank;
            return placeBlock(layout, kBankHeader, readBE32(header + 156), length);
        }
        if (!rewind(stream)) return unreadable("stream cannot be rewound");
    }

    layout.kind = StateLayout::Kind::Own;
    uint8_t word[4] = {};
    layout.bypass = readFully(stream, word, sizeof word) == sizeof word && readLE32(word) > 0;
    if (readFully(stream, word, sizeof word) != sizeof word) {
        layout.fault = "stream ends before the engine block size";
        return layout;
    }
    return placeBlock(layout, kOwnHeader, static_cast<uint32_t>(readLE32(word)), length);
}

} // namespace velkor
