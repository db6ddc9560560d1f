// The params extension: the parameters the engine makes visible, their
// descriptors, values and texts. Parameter ids are engine indices.
#include <cstring>

#include "ClapExtensions.h"
#include "ClapPlugin.h"
#include "ParameterInfo.h"
#include "ZUNOWrapper.h"

namespace clapshell {

namespace {

constexpr clap_param_info_flags kBaseFlags = CLAP_PARAM_IS_AUTOMATABLE | CLAP_PARAM_REQUIRES_PROCESS;
constexpr clap_param_info_flags kModulatableFlags = CLAP_PARAM_IS_MODULATABLE | CLAP_PARAM_IS_MODULATABLE_PER_NOTE_ID;

// Ids at or above the count are refused before they are narrowed to the
// engine's 16-bit index.
bool validId(clap_id id) { return id < static_cast<clap_id>(kParameterCount); }

uint32_t paramsCount(const clap_plugin_t* p) {
    my_plug_t* self = my_plug_t::from(p);
    return self ? self->paramsCount() : 0;
}
bool paramsGetInfo(const clap_plugin_t* p, uint32_t index, clap_param_info_t* info) {
    my_plug_t* self = my_plug_t::from(p);
    return self && self->paramsGetInfo(index, info);
}
bool paramsGetValue(const clap_plugin_t* p, clap_id id, double* value) {
    my_plug_t* self = my_plug_t::from(p);
    return self && self->paramsGetValue(id, value);
}
bool paramsValueToText(const clap_plugin_t* p, clap_id id, double value, char* buffer, uint32_t size) {
    my_plug_t* self = my_plug_t::from(p);
    return self && self->paramsValueToText(id, value, buffer, size);
}
bool paramsTextToValue(const clap_plugin_t* p, clap_id id, const char* text, double* value) {
    my_plug_t* self = my_plug_t::from(p);
    return self && self->paramsTextToValue(id, text, value);
}
void paramsFlush(const clap_plugin_t* p, const clap_input_events_t* in, const clap_output_events_t* out) {
    if (my_plug_t* self = my_plug_t::from(p)) self->paramsFlush(in, out);
}

} // namespace

extern const clap_plugin_params_t kParamsExtension = {paramsCount,       paramsGetInfo,     paramsGetValue,
                                                      paramsValueToText, paramsTextToValue, paramsFlush};

bool my_plug_t::buildVisibleParameters() {
    if (!visibleParameters.empty()) return true;
    if (!m_wrapper) return false;
    log("prepHostParams()");
    for (int32_t index = 0; index < kParameterCount; ++index) {
        const velkor::ParameterInfo* info = nullptr;
        if (!m_wrapper->getParameterInfo(static_cast<uint16_t>(index), &info) || !info) continue;
        if (info->name && (info->flags & velkor::ParameterInfo::kFlagVisibleMask)) visibleParameters.push_back(index);
    }
    return !visibleParameters.empty();
}

uint32_t my_plug_t::paramsCount() {
    buildVisibleParameters();
    return static_cast<uint32_t>(visibleParameters.size());
}

bool my_plug_t::paramsGetInfo(uint32_t index, clap_param_info_t* out) {
    buildVisibleParameters();
    if (!out || index >= visibleParameters.size()) return false;
    std::memset(out, 0, sizeof *out);
    const int32_t engineIndex = visibleParameters[index];
    out->id = static_cast<clap_id>(engineIndex);
    out->max_value = 1.0;
    const velkor::ParameterInfo* info = nullptr;
    if (!m_wrapper || !m_wrapper->getParameterInfo(static_cast<uint16_t>(engineIndex), &info) || !info) return false;
    out->cookie = const_cast<velkor::ParameterInfo*>(info);
    out->flags = kBaseFlags;
    if (info->flags & velkor::ParameterInfo::kFlagModulatable) out->flags |= kModulatableFlags;
    if (info->type == velkor::ParameterInfo::kTypeInteger || info->type == velkor::ParameterInfo::kTypeList)
        out->flags |= CLAP_PARAM_IS_STEPPED;
    float defaultValue = info->defaultValue;
    info->packBool(defaultValue);
    out->default_value = defaultValue;
    out->min_value = info->minimum;
    out->max_value = info->maximum;
    if (const char* name = info->name) {
        std::strncpy(out->name, name, CLAP_NAME_SIZE - 1);
        out->name[CLAP_NAME_SIZE - 1] = '\0';
    }
    return true;
}

bool my_plug_t::paramsGetValue(clap_id id, double* value) {
    if (!value || !validId(id)) return false;
    *value = m_wrapper ? m_wrapper->getParameter(static_cast<uint16_t>(id), false, nullptr) : 0.0;
    return true;
}

bool my_plug_t::paramsValueToText(clap_id id, double value, char* buffer, uint32_t size) {
    if (!buffer || size == 0 || !validId(id) || !m_wrapper) return false;
    const velkor::ParameterInfo* info = nullptr;
    if (!m_wrapper->getParameterInfo(static_cast<uint16_t>(id), &info) || !info) return false;
    buffer[0] = '\0';
    info->toString(buffer, static_cast<float>(value), size);
    return true;
}

// Reads what value_to_text writes. A text every value shows (a fixed text)
// gives the current value.
bool my_plug_t::paramsTextToValue(clap_id id, const char* text, double* value) {
    if (!text || !value || !validId(id) || !m_wrapper) return false;
    const velkor::ParameterInfo* info = nullptr;
    if (!m_wrapper->getParameterInfo(static_cast<uint16_t>(id), &info) || !info) return false;
    float parsed = m_wrapper->getParameter(static_cast<uint16_t>(id), false, nullptr);
    if (!info->fromString(text, parsed)) return false;
    *value = parsed;
    return true;
}

} // namespace clapshell
