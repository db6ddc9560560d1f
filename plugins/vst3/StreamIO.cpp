#include "StreamIO.h"

#include <algorithm>
#include <limits>

namespace velkor {

namespace {
constexpr int64_t kMaxCall = std::numeric_limits<Steinberg::int32>::max();
}

int64_t readFully(Steinberg::IBStream* stream, void* buffer, int64_t size) {
    if (!stream || !buffer || size <= 0) return 0;
    auto* bytes = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (done < size) {
        const auto ask = static_cast<Steinberg::int32>(std::min(size - done, kMaxCall));
        Steinberg::int32 got = 0;
        if (stream->read(bytes + done, ask, &got) != Steinberg::kResultOk || got <= 0) break;
        done += std::min<int64_t>(got, ask);
    }
    return done;
}

Steinberg::tresult writeFully(Steinberg::IBStream* stream, const void* buffer, int64_t size) {
    if (!stream) return Steinberg::kInvalidArgument;
    if (size <= 0) return Steinberg::kResultOk;
    if (!buffer) return Steinberg::kInvalidArgument;
    auto* bytes = static_cast<uint8_t*>(const_cast<void*>(buffer));
    int64_t done = 0;
    while (done < size) {
        const auto ask = static_cast<Steinberg::int32>(std::min(size - done, kMaxCall));
        Steinberg::int32 put = 0;
        const Steinberg::tresult result = stream->write(bytes + done, ask, &put);
        if (result != Steinberg::kResultOk) return result;
        if (put <= 0) return Steinberg::kResultFalse;
        done += std::min<int64_t>(put, ask);
    }
    return Steinberg::kResultOk;
}

} // namespace velkor
