/*
 * Reads a store's bytes as one strict JSON object, never throwing, and writes a store back as
 * compact text.
 */
#include "StoreJson.h"

namespace velkor {

StoreText parseStoreText(const std::vector<uint8_t>& bytes, nlohmann::json& value) {
    using json = nlohmann::json;
    if (bytes.empty()) return StoreText::Empty;
    bool tooDeep = false;
    // The outermost container arrives at depth 0, so depths 0 to 31 pass; once a deeper one
    // starts, tooDeep stays set and every later callback returns false.
    const json::parser_callback_t depthCheck = [&tooDeep](int depth, json::parse_event_t event, json&) {
        if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
            depth >= kMaxStoreDepth)
            tooDeep = true;
        return !tooDeep;
    };
    json parsed = json::parse(bytes.begin(), bytes.end(), depthCheck, false);
    if (tooDeep || parsed.is_discarded()) return StoreText::Damaged;
    if (!parsed.is_object() || parsed.empty()) return StoreText::Empty;
    value = std::move(parsed);
    return StoreText::Object;
}

std::string storeText(const nlohmann::json& store) { return store.dump(); }

} // namespace velkor
