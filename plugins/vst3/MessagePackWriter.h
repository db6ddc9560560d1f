// A small MessagePack writer: appends the encoding of a tagged value (or of
// single items) to a growable byte array. All numbers are big-endian.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velkor {

enum MessagePackKind : uint32_t {
    MSGPACK_NONE = 0,
    MSGPACK_INT32 = 1,
    MSGPACK_UINT32 = 2,
    MSGPACK_FLOAT = 3,
    MSGPACK_BOOL = 4,
    MSGPACK_TEXT = 5,
    MSGPACK_ARRAY = 6,
    MSGPACK_MAP = 7,
};

// A value of one kind; only the member of its kind is looked at. Kinds
// above MSGPACK_MAP carry nothing, like MSGPACK_NONE.
struct MessagePackValue {
    uint32_t kind = MSGPACK_NONE;
    int32_t i32 = 0;
    uint32_t u32 = 0;
    float f32 = 0.0f;
    bool flag = false;
    std::string text;
    std::vector<MessagePackValue> array;
    std::map<std::string, MessagePackValue> map;
};

class MessagePackWriter {
public:
    explicit MessagePackWriter(std::vector<uint8_t>& out) : m_out(out) {}

    // Recursive for arrays and maps. A value that has no encoding (kind 0 or
    // above 7) writes nothing on its own and nil inside an array or a map, so
    // the container keeps as many items as its header counts.
    void write(const MessagePackValue& value);

    void writeInt32(int32_t value);       // always 0xD2 and four bytes
    void writeUnsigned(uint32_t value);   // one byte below 128, else 0xCD or 0xCE form
    void writeFloat(float value);         // 0xCA and the bit pattern
    void writeBool(bool value);
    void writeText(std::string_view text);
    void writeArrayHeader(uint32_t count);
    void writeMapHeader(uint32_t count);
    void writeNil();

    void writeBigEndian16(uint16_t value);
    void writeBigEndian32(uint32_t value);

private:
    void writeItem(const MessagePackValue& value);
    void writeByte(uint8_t byte) { m_out.push_back(byte); }

    std::vector<uint8_t>& m_out;
};

} // namespace velkor
