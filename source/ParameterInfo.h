// Descriptor of one engine parameter: kind, range, default, display rule and
// texts. The engine hands these records out by pointer, so the layout below is
// a wire format: 64 bytes, packed to 4-byte alignment, offsets fixed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

namespace velkor {

#pragma pack(push, 4)
struct ParameterInfo {
    static constexpr uint32_t kTag = 2121;

    // type
    static constexpr int32_t kTypeContinuous = 0;
    static constexpr int32_t kTypeInteger = 1;
    static constexpr int32_t kTypeBoolean = 2;
    static constexpr int32_t kTypeList = 3;

    // displayMode
    static constexpr int32_t kDisplayDefault = 0;
    static constexpr int32_t kDisplayCFormatOffsetFactor = 1;
    static constexpr int32_t kDisplayOnOffCenter = 2;
    static constexpr int32_t kDisplayOnOffZero = 3;
    static constexpr int32_t kDisplayStereoPan = 4;
    static constexpr int32_t kDisplayLinear2dB = 5;
    static constexpr int32_t kDisplayLinear2dBConcave = 6;
    static constexpr int32_t kDisplayFloat2MIDI7 = 7;
    static constexpr int32_t kDisplayFloat2MIDI14 = 8;
    static constexpr int32_t kDisplayList = 9;
    static constexpr int32_t kDisplayOnOffValue = 10;
    static constexpr int32_t kDisplayCFormatFactorOffset = 11;
    static constexpr int32_t kDisplayFixedString = 12;

    // flags
    static constexpr uint8_t kFlagVisibleMask = 0x03;
    static constexpr uint8_t kFlagModulatable = 0x10;

    // Format texts of this many characters or more are refused.
    static constexpr size_t kMaxFormatLength = 512;

    uint32_t tag = kTag;           // +0
    int32_t type = kTypeContinuous; // +4
    int32_t displayMode = kDisplayDefault; // +8
    uint8_t flags = 0;             // +12
    uint8_t auxByte = 0;           // +13, not interpreted
    uint16_t auxWord = 0;          // +14, not interpreted
    float minimum = 0.0f;          // +16
    float maximum = 1.0f;          // +20
    float defaultValue = 0.0f;     // +24
    float factor = 1.0f;           // +28
    char* name = nullptr;          // +32, new[] text or null
    char* list = nullptr;          // +40, items separated by '|'
    int32_t auxIndex = -1;         // +48, not interpreted, copied
    // +52, printf format, list or fixed text. Not 8-byte aligned: read it by
    // value, never bind a reference or pointer to the member.
    char* format = nullptr;
    float offset = 0.0f;           // +60

    // A fresh record holds the defaults of reset() and no texts.
    ParameterInfo() = default;
    // Deep copy (copyConstruct).
    ParameterInfo(const ParameterInfo& other);
    // Frees the held texts, then assign().
    ParameterInfo& operator=(const ParameterInfo& other);
    // Frees the held texts.
    ~ParameterInfo();

    // Tag, the given type, bytes, range and default; display mode 0, flags 0,
    // factor 1, no list or format, -1 at +48, offset 0; name copied (null for
    // null or empty). Texts held before are freed.
    void init(const char* nameText, int32_t typeValue, float minimumValue, float maximumValue,
              float defaultVal, uint8_t auxByteValue = 0, uint16_t auxWordValue = 0);
    // Defaults; list and format freed; the name stays.
    void reset();
    // reset() and the name freed.
    void clear();

    void setName(const char* text);
    // Null, empty or kMaxFormatLength characters or more: no format.
    void setFormat(const char* text);
    // Stored only when the text has two or more '|'-separated items; then the
    // range becomes 0 .. items - 1.
    void setList(const char* text);

    void freeTexts();
    void freeName();
    void freeList();
    void freeFormat();

    // Copies every field of other; name and format duplicated (an over-long
    // format is not copied), the list through setList. Texts held before are
    // freed first.
    void assign(const ParameterInfo& other);
    // Builds this record as a copy of other; whatever this record held before
    // is ignored (used on fresh memory).
    void copyConstruct(const ParameterInfo& other);

    // Plain value <-> 0..1.
    void pack01(float& value) const;
    void unpack01(float& value) const;
    // Boolean only: plain <-> 0/1; other types unchanged.
    void packBool(float& value) const;
    void unpackBool(float& value) const;

    // Display keyword to mode; null, empty or unknown text gives 0.
    static int32_t getDisplayModeFromText(const char* text);
    // Combine-mode code 1, 2, 4, 8 to its name; other codes leave text unchanged.
    static void getCombineModeText(int32_t code, std::string& text);

    // Display text of value into buffer, at most size bytes with the
    // terminating zero. Null buffer, size 0 or an unknown mode writes nothing.
    void toString(char* buffer, float value, size_t size) const;
    // The value a display text of toString stands for, in the units toString
    // takes: one that toString shows as this text where there is one, kept
    // within the range (whole for integers and lists). Words and items are
    // compared exactly; numbers may have blanks around them. A text every
    // value shows (a fixed text) leaves value as it is. False, value
    // untouched, for a null or empty text or one not of the display's form.
    bool fromString(const char* text, float& value) const;
};
#pragma pack(pop)

static_assert(std::is_standard_layout_v<ParameterInfo>);
static_assert(sizeof(ParameterInfo) == 64);
static_assert(offsetof(ParameterInfo, tag) == 0);
static_assert(offsetof(ParameterInfo, type) == 4);
static_assert(offsetof(ParameterInfo, displayMode) == 8);
static_assert(offsetof(ParameterInfo, flags) == 12);
static_assert(offsetof(ParameterInfo, auxByte) == 13);
static_assert(offsetof(ParameterInfo, auxWord) == 14);
static_assert(offsetof(ParameterInfo, minimum) == 16);
static_assert(offsetof(ParameterInfo, maximum) == 20);
static_assert(offsetof(ParameterInfo, defaultValue) == 24);
static_assert(offsetof(ParameterInfo, factor) == 28);
static_assert(offsetof(ParameterInfo, name) == 32);
static_assert(offsetof(ParameterInfo, list) == 40);
static_assert(offsetof(ParameterInfo, auxIndex) == 48);
static_assert(offsetof(ParameterInfo, format) == 52);
static_assert(offsetof(ParameterInfo, offset) == 60);

// Combine-mode codes: 1, 2, 4, 8.
std::vector<int32_t> listCombineModes();
// Single-bit values 1, 2, 4 ... 1024.
std::vector<int32_t> listBitValues();
// For every entry of source: the target entry of the same id (created with
// the defaults of reset() when missing) becomes a copy of it.
void assignParameterMap(std::map<uint16_t, ParameterInfo>& target,
                        const std::map<uint16_t, ParameterInfo>& source);

} // namespace velkor
