/*
 * These tests check velkor::MessagePackWriter byte for byte against the MessagePack format. Small
 * helpers build a value by kind, encode writes it into a fresh vector, and the result is compared
 * with hand-written bytes. The cases cover scalars and string and container headers at each size
 * boundary, nested maps, kinds that have no encoding, and writing after bytes the output already
 * holds.
 */
#include "MessagePackWriter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using velkor::MessagePackValue;
using velkor::MessagePackWriter;
using Bytes = std::vector<uint8_t>;

MessagePackValue value(uint32_t kind) {
    MessagePackValue v;
    // Sets only the kind; the caller fills whichever payload field that kind uses.
    v.kind = kind;
    return v;
}
MessagePackValue i32(int32_t x) { auto v = value(velkor::MSGPACK_INT32); v.i32 = x; return v; }
MessagePackValue u32(uint32_t x) { auto v = value(velkor::MSGPACK_UINT32); v.u32 = x; return v; }
MessagePackValue text(std::string s) { auto v = value(velkor::MSGPACK_TEXT); v.text = std::move(s); return v; }

Bytes encode(const MessagePackValue& v) {
    Bytes out;
    MessagePackWriter(out).write(v);
    return out;
}

// The first `n` bytes of an encoding.
Bytes head(const Bytes& b, size_t n) {
    // n is clamped to the size, so a too-short encoding compares unequal instead of reading past
    // its end.
    return Bytes(b.begin(), b.begin() + static_cast<long>(std::min(n, b.size())));
}

TEST(MessagePackTest, ScalarsUseTheirFormsAtEveryBoundary) {
    auto f = value(velkor::MSGPACK_FLOAT);
    f.f32 = 1.5f;
    auto t = value(velkor::MSGPACK_BOOL);
    t.flag = true;
    auto fl = value(velkor::MSGPACK_BOOL);
    // An int32 always takes the five-byte 0xD2 form, even for 0. An unsigned value is a positive
    // fixint up to 127, goes straight to 0xCD with two bytes at 128, and to 0xCE with four bytes
    // at 0x10000. 1.5f is written as its big-endian single-float bits. Kinds 0 and 8 write nothing
    // at top level.
    struct Case {
        const char* name;
        MessagePackValue v;
        Bytes expected;
    } cases[] = {
        {"int32 zero keeps the long form", i32(0), {0xD2, 0, 0, 0, 0}},
        {"int32 negative", i32(-2), {0xD2, 0xFF, 0xFF, 0xFF, 0xFE}},
        {"int32 order", i32(0x01020304), {0xD2, 1, 2, 3, 4}},
        {"uint 127", u32(127), {0x7F}},
        {"uint 128 skips the CC form", u32(128), {0xCD, 0x00, 0x80}},
        {"uint 0xFFFF", u32(0xFFFF), {0xCD, 0xFF, 0xFF}},
        {"uint 0x10000", u32(0x10000), {0xCE, 0x00, 0x01, 0x00, 0x00}},
        {"float", f, {0xCA, 0x3F, 0xC0, 0x00, 0x00}},
        {"true", t, {0xC3}},
        {"false", fl, {0xC2}},
        {"empty text", text(""), {0xA0}},
        {"kind 0", value(velkor::MSGPACK_NONE), {}},
        {"kind 8", value(8), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, encode(c.v));
    }
}

TEST(MessagePackTest, TextHeadersFollowTheLength) {
    struct Case {
        size_t length;
        Bytes header;
    } cases[] = {
        {31, {0xBF}},
        {32, {0xD9, 0x20}},
        {255, {0xD9, 0xFF}},
        {256, {0xDA, 0x01, 0x00}},
        {0xFFFF, {0xDA, 0xFF, 0xFF}},
        {0x10000, {0xDB, 0x00, 0x01, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        // 31 is the longest fixstr, so its header is 0xA0 + 31 = 0xBF. Lengths 32 to 255 use 0xD9
        // with a one-byte length, then 0xDA takes two length bytes and 0xDB four.
        const std::string s(c.length, 'x');
        const Bytes out = encode(text(s));
        ASSERT_EQ(c.header.size() + c.length, out.size());
        EXPECT_EQ(c.header, head(out, c.header.size()));
        EXPECT_EQ(std::string(out.begin() + static_cast<long>(c.header.size()), out.end()), s);
    }
}

TEST(MessagePackTest, ContainerHeadersFollowTheCount) {
    struct Case {
        size_t count;
        Bytes arrayHeader;
        Bytes mapHeader;
    } cases[] = {
        {0, {0x90}, {0x80}},
        {15, {0x9F}, {0x8F}},
        {16, {0xDC, 0x00, 0x10}, {0xDE, 0x00, 0x10}},
        {0xFFFF, {0xDC, 0xFF, 0xFF}, {0xDE, 0xFF, 0xFF}},
        {0x10000, {0xDD, 0x00, 0x01, 0x00, 0x00}, {0xDF, 0x00, 0x01, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        auto array = value(velkor::MSGPACK_ARRAY);
        // Each u32(1) element encodes as one byte, so the array's size is its header plus count.
        // The map header is written alone, so no map with that many entries has to be built.
        array.array.assign(c.count, u32(1));
        const Bytes a = encode(array);
        ASSERT_EQ(c.arrayHeader.size() + c.count, a.size());
        EXPECT_EQ(c.arrayHeader, head(a, c.arrayHeader.size()));

        Bytes m;
        MessagePackWriter(m).writeMapHeader(static_cast<uint32_t>(c.count));
        EXPECT_EQ(c.mapHeader, m);
    }
}

TEST(MessagePackTest, NestedValuesWriteMapsInKeyOrder) {
    auto inner = value(velkor::MSGPACK_ARRAY);
    inner.array = {u32(1), text("ab")};
    auto map = value(velkor::MSGPACK_MAP);
    map.map.emplace("z", i32(-1));
    map.map.emplace("a", inner);
    map.map.emplace("m", value(velkor::MSGPACK_MAP));
    // Entries come out sorted by key (a, m, z), not in the insertion order z, a, m.
    const Bytes expected = {0x83,                          // map of 3
                            0xA1, 'a', 0x92, 0x01, 0xA2, 'a', 'b',  // "a": [1, "ab"]
                            0xA1, 'm', 0x80,               // "m": {}
                            0xA1, 'z', 0xD2, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(expected, encode(map));
}

// A value without an encoding still takes its counted place, as nil, so a
// reader finds as many items as the header announces.
TEST(MessagePackTest, ValuesWithoutEncodingBecomeNilInsideContainers) {
    auto array = value(velkor::MSGPACK_ARRAY);
    array.array = {u32(5), value(velkor::MSGPACK_NONE), value(42), u32(6)};
    // 42 is an unknown kind, like MSGPACK_NONE; both become nil, 0xC0, and the 4 in 0x94 still
    // counts them.
    EXPECT_EQ((Bytes{0x94, 0x05, 0xC0, 0xC0, 0x06}), encode(array));

    auto map = value(velkor::MSGPACK_MAP);
    map.map.emplace("k", value(velkor::MSGPACK_NONE));
    map.map.emplace("l", u32(2));
    EXPECT_EQ((Bytes{0x82, 0xA1, 'k', 0xC0, 0xA1, 'l', 0x02}), encode(map));
}

TEST(MessagePackTest, WritesAppendToWhatTheArrayHolds) {
    Bytes out = {0xEE};
    MessagePackWriter writer(out);
    writer.writeBigEndian16(0x1234);
    writer.writeBigEndian32(0x89ABCDEF);
    writer.writeArrayHeader(2);
    writer.writeInt32(7);
    writer.writeBool(false);
    // 0xEE stays first because the writer appends rather than clearing. Both big-endian writes put
    // the high byte first.
    EXPECT_EQ((Bytes{0xEE, 0x12, 0x34, 0x89, 0xAB, 0xCD, 0xEF, 0x92, 0xD2, 0, 0, 0, 7, 0xC2}), out);
}

} // namespace
