// Formatting of log lines on real-time threads: no stream, no locale, no heap.
// Covers what such a line holds (text, numbers, pointers, the base
// manipulators) and prints it as an ostream with default flags would.
#pragma once

#include "LogRing.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ios>
#include <string_view>
#include <type_traits>

namespace velkor::detail {

class FixedLineText {
public:
    static constexpr size_t kCapacity = RealtimeLogRing::kLineCapacity;

    // What does not fit is cut.
    void append(std::string_view text) noexcept {
        // Takes the smaller of the text's size and the room left. With 10 bytes left, a 25-byte
        // text adds its first 10 and every later append adds nothing, so m_size never passes
        // kCapacity.
        const size_t n = text.size() < kCapacity - m_size ? text.size() : kCapacity - m_size;
        if (n) std::memcpy(m_data + m_size, text.data(), n);
        m_size += n;
    }

    // Chooses how to print each part at compile time, in the order a default ostream picks among
    // its overloads: bool before other integers, the three char types as one character, and char
    // pointers as C strings before other pointers.
    template <class T> void appendPart(const T& part) noexcept {
        using D = std::decay_t<T>;
        if constexpr (std::is_same_v<D, bool>) {
            // Without boolalpha, a stream prints bool as a digit.
            append(part ? "1" : "0");
        } else if constexpr (std::is_same_v<D, char> || std::is_same_v<D, signed char> ||
                             std::is_same_v<D, unsigned char>) {
            const char c = static_cast<char>(part);
            append(std::string_view(&c, 1));
        } else if constexpr (std::is_integral_v<D>) {
            appendInteger(part);
        } else if constexpr (std::is_enum_v<D>) {
            // An unscoped enum converts to its underlying type and prints as that number. A scoped
            // enum does not convert, so it prints kUnknown even when it has its own operator<<.
            if constexpr (std::is_convertible_v<D, std::underlying_type_t<D>>)
                appendInteger(static_cast<std::underlying_type_t<D>>(part));
            else
                append(kUnknown);
        } else if constexpr (std::is_floating_point_v<D>) {
            char digits[64];
            // General format with precision 6 matches the stream's default: 0.1 prints as 0.1 and
            // 1234567.0 as 1.23457e+06. When the conversion fails, nothing is appended.
            auto result = std::to_chars(digits, digits + sizeof digits, part, std::chars_format::general, 6);
            if (result.ec == std::errc()) append(std::string_view(digits, static_cast<size_t>(result.ptr - digits)));
        } else if constexpr (std::is_same_v<D, std::nullptr_t>) {
            append("nullptr");
        } else if constexpr (std::is_same_v<D, char*> || std::is_same_v<D, const char*> ||
                             std::is_same_v<D, signed char*> || std::is_same_v<D, const signed char*> ||
                             std::is_same_v<D, unsigned char*> || std::is_same_v<D, const unsigned char*>) {
            // Turns each of the six char pointer types into a pointer to const of the same char
            // type. A null pointer appends nothing.
            const std::add_const_t<std::remove_pointer_t<D>>* text = part;
            if (text) append(reinterpret_cast<const char*>(text));
        } else if constexpr (std::is_same_v<D, std::ios_base& (*)(std::ios_base&)>) {
            // Only hex, oct and dec change the base, and the new base holds for every later
            // integer part of this line. Any other manipulator of this type is ignored.
            if (part == static_cast<D>(std::hex)) m_base = 16;
            else if (part == static_cast<D>(std::oct)) m_base = 8;
            else if (part == static_cast<D>(std::dec)) m_base = 10;
        } else if constexpr (std::is_pointer_v<D> && std::is_function_v<std::remove_pointer_t<D>>) {
            // A stream converts any other function pointer to bool, so it prints as 1 or 0.
            append(part ? "1" : "0");
        } else if constexpr (std::is_pointer_v<D>) {
            appendPointer(static_cast<const volatile void*>(part));
        } else if constexpr (std::is_convertible_v<const D&, std::string_view>) {
            append(std::string_view(part));
        } else {
            append(kUnknown);
        }
    }

    std::string_view view() const noexcept { return {m_data, m_size}; }

    // Printed for a part of a type the real-time formatting does not know.
    static constexpr std::string_view kUnknown = "<?>";

private:
    // The 72-byte buffer holds any integer of these types in base 8, 10 or 16. In base 16, an int
    // of -1 goes through its unsigned type and prints as ffffffff.
    template <class T> void appendInteger(T value) noexcept {
        char digits[72];
        std::to_chars_result result;
        // Like the stream: hex and octal show the bits of a signed value.
        if (m_base != 10) result = std::to_chars(digits, digits + sizeof digits, std::make_unsigned_t<T>(value), m_base);
        else result = std::to_chars(digits, digits + sizeof digits, value);
        append(std::string_view(digits, static_cast<size_t>(result.ptr - digits)));
    }

    // A null pointer prints as 0, and any other pointer as 0x followed by lowercase hex digits
    // without leading zeros. The buffer holds 0x plus two digits per byte of uintptr_t, the most a
    // pointer needs.
    void appendPointer(const volatile void* pointer) noexcept {
        if (!pointer) {
            append("0");
            return;
        }
        char digits[2 + 2 * sizeof(uintptr_t)] = {'0', 'x'};
        auto result = std::to_chars(digits + 2, digits + sizeof digits, reinterpret_cast<uintptr_t>(pointer), 16);
        append(std::string_view(digits, static_cast<size_t>(result.ptr - digits)));
    }

    char m_data[kCapacity];
    size_t m_size = 0;
    // Starts at 10 in each new FixedLineText, so a base switched by one line never carries into
    // the next.
    int m_base = 10;
};

// The message of a real-time thread's line.
template <class... Parts> FixedLineText formatRealtimeLine(const Parts&... parts) noexcept {
    FixedLineText text;
    (text.appendPart(parts), ...);
    return text;
}

} // namespace velkor::detail
