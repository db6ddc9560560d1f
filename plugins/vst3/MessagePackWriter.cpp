#include "MessagePackWriter.h"

#include <cstring>
#include <limits>

namespace velkor {

namespace {

constexpr uint64_t kMaxLength = std::numeric_limits<uint32_t>::max();

bool hasEncoding(uint32_t kind) {
    return kind >= MSGPACK_INT32 && kind <= MSGPACK_MAP;
}

} // namespace

void MessagePackWriter::write(const MessagePackValue& value) {
    if (!hasEncoding(value.kind)) return;
    writeItem(value);
}

// An item inside a container always takes exactly one place.
void MessagePackWriter::writeItem(const MessagePackValue& value) {
    switch (value.kind) {
    case MSGPACK_INT32: writeInt32(value.i32); return;
    case MSGPACK_UINT32: writeUnsigned(value.u32); return;
    case MSGPACK_FLOAT: writeFloat(value.f32); return;
    case MSGPACK_BOOL: writeBool(value.flag); return;
    case MSGPACK_TEXT: writeText(value.text); return;
    case MSGPACK_ARRAY:
        if (value.array.size() > kMaxLength) break;
        writeArrayHeader(static_cast<uint32_t>(value.array.size()));
        for (const MessagePackValue& item : value.array) writeItem(item);
        return;
    case MSGPACK_MAP:
        if (value.map.size() > kMaxLength) break;
        writeMapHeader(static_cast<uint32_t>(value.map.size()));
        for (const auto& [key, item] : value.map) {
            writeText(key);
            writeItem(item);
        }
        return;
    default: break;
    }
    writeNil();
}

void MessagePackWriter::writeInt32(int32_t value) {
    writeByte(0xD2);
    writeBigEndian32(static_cast<uint32_t>(value));
}

void MessagePackWriter::writeUnsigned(uint32_t value) {
    if (value < 128) {
        writeByte(static_cast<uint8_t>(value));
    } else if (value <= 0xFFFF) {
        writeByte(0xCD);
        writeBigEndian16(static_cast<uint16_t>(value));
    } else {
        writeByte(0xCE);
        writeBigEndian32(value);
    }
}

void MessagePackWriter::writeFloat(float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    writeByte(0xCA);
    writeBigEndian32(bits);
}

void MessagePackWriter::writeBool(bool value) {
    writeByte(value ? 0xC3 : 0xC2);
}

void MessagePackWriter::writeText(std::string_view text) {
    // A text too long for the largest header cannot be written correctly.
    if (text.size() > kMaxLength) {
        writeNil();
        return;
    }
    const size_t length = text.size();
    if (length < 32) {
        writeByte(static_cast<uint8_t>(0xA0 + length));
    } else if (length < 256) {
        writeByte(0xD9);
        writeByte(static_cast<uint8_t>(length));
    } else if (length <= 0xFFFF) {
        writeByte(0xDA);
        writeBigEndian16(static_cast<uint16_t>(length));
    } else {
        writeByte(0xDB);
        writeBigEndian32(static_cast<uint32_t>(length));
    }
    m_out.insert(m_out.end(), text.begin(), text.end());
}

void MessagePackWriter::writeArrayHeader(uint32_t count) {
    if (count < 16) {
        writeByte(static_cast<uint8_t>(0x90 + count));
    } else if (count <= 0xFFFF) {
        writeByte(0xDC);
        writeBigEndian16(static_cast<uint16_t>(count));
    } else {
        writeByte(0xDD);
        writeBigEndian32(count);
    }
}

void MessagePackWriter::writeMapHeader(uint32_t count) {
    if (count < 16) {
        writeByte(static_cast<uint8_t>(0x80 + count));
    } else if (count <= 0xFFFF) {
        writeByte(0xDE);
        writeBigEndian16(static_cast<uint16_t>(count));
    } else {
        writeByte(0xDF);
        writeBigEndian32(count);
    }
}

void MessagePackWriter::writeNil() {
    writeByte(0xC0);
}

void MessagePackWriter::writeBigEndian16(uint16_t value) {
    writeByte(static_cast<uint8_t>(value >> 8));
    writeByte(static_cast<uint8_t>(value));
}

void MessagePackWriter::writeBigEndian32(uint32_t value) {
    writeByte(static_cast<uint8_t>(value >> 24));
    writeByte(static_cast<uint8_t>(value >> 16));
    writeByte(static_cast<uint8_t>(value >> 8));
    writeByte(static_cast<uint8_t>(value));
}

} // namespace velkor
