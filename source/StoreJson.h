// A settings store's text: one JSON object, bounded in size and nesting.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velkor {

// A store holds a handful of flat members: anything much larger or deeper
// is damage, refused before it costs memory or stack.
inline constexpr uint64_t kMaxStoreBytes = uint64_t{1} << 20;
inline constexpr int kMaxStoreDepth = 32;

enum class StoreText {
    Object, // a JSON object with at least one member
    Empty,  // no bytes, or JSON that is not a non-empty object
    Damaged // not JSON (strict: no comments, nothing after the value), or nested too deep
};

// Parses the bytes of a store; value receives the object.
StoreText parseStoreText(const std::vector<uint8_t>& bytes, nlohmann::json& value);

// The store's text: compact, members in key order, UTF-8 as is. Throws for
// a text that is not UTF-8.
std::string storeText(const nlohmann::json& store);

} // namespace velkor
