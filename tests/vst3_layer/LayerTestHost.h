// Small host-side objects for the layer tests: a host application that makes
// messages, the message and its attribute list.
#pragma once

#include "vst3abi/FUnknownImpl.h"
#include "vst3abi/IHostApplication.h"
#include "vst3abi/IMessage.h"
#include "vst3base/StringConvert.h"

#include <cstring>
#include <map>
#include <string>

namespace layertest {

using namespace Steinberg;
using namespace Steinberg::Vst;

// Attribute list that stores ints and strings in maps keyed by the attribute id; float and binary
// attributes answer kNotImplemented.
class AttributeList : public RefCounted<IAttributeList> {
public:
    tresult PLUGIN_API setInt(AttrID id, int64 value) override
    {
        // Setting an existing id overwrites it.
        m_ints[id] = value;
        return kResultOk;
    }
    tresult PLUGIN_API getInt(AttrID id, int64& value) override
    {
        // A missing id answers kResultFalse and leaves value unchanged.
        auto it = m_ints.find(id);
        if (it == m_ints.end())
            return kResultFalse;
        value = it->second;
        return kResultOk;
    }
    tresult PLUGIN_API setFloat(AttrID, double) override { return kNotImplemented; }
    tresult PLUGIN_API getFloat(AttrID, double&) override { return kNotImplemented; }
    tresult PLUGIN_API setString(AttrID id, const TChar* string) override
    {
        // Copies the string up to its terminator, so later changes to the caller's buffer do not
        // affect it.
        m_strings[id] = std::u16string(string, size_t(strlen16(string)));
        return kResultOk;
    }
    tresult PLUGIN_API getString(AttrID id, TChar* string, uint32 sizeInBytes) override
    {
        auto it = m_strings.find(id);
        // The buffer must hold at least one TChar; its size in bytes is turned into a TChar count
        // for the copy.
        if (it == m_strings.end() || sizeInBytes < sizeof(TChar))
            return kResultFalse;
        strncpy16(string, it->second.c_str(), int32(sizeInBytes / sizeof(TChar)));
        return kResultOk;
    }
    tresult PLUGIN_API setBinary(AttrID, const void*, uint32) override { return kNotImplemented; }
    tresult PLUGIN_API getBinary(AttrID, const void*&, uint32&) override { return kNotImplemented; }

private:
    std::map<std::string, int64> m_ints;
    std::map<std::string, std::u16string> m_strings;
};

class Message : public RefCounted<IMessage> {
public:
    // false makes the IPtr adopt the reference from new instead of adding one.
    Message() : m_attributes(new AttributeList, false) {}
    // The pointer is valid until the next setMessageID changes the string.
    FIDString PLUGIN_API getMessageID() override { return m_id.c_str(); }
    // A null id is stored as the empty string.
    void PLUGIN_API setMessageID(FIDString id) override { m_id = id ? id : ""; }
    // Returns the list without adding a reference; the message keeps it alive.
    IAttributeList* PLUGIN_API getAttributes() override { return m_attributes; }

private:
    std::string m_id;
    IPtr<AttributeList> m_attributes;
};

class HostApplication : public RefCounted<IHostApplication> {
public:
    explicit HostApplication(std::string name = "Layer Test Host") : m_name(std::move(name)) {}
    tresult PLUGIN_API getName(String128 name) override
    {
        // Converts into a buffer of 128 UTF-16 units.
        StringConvert::convert(m_name, name, 128);
        return kResultOk;
    }
    tresult PLUGIN_API createInstance(TUID cid, TUID iid, void** obj) override
    {
        // Only an IMessage request, as both class and interface id, succeeds; the new message
        // comes with its initial reference, which the caller owns.
        if (iidEqual(cid, IMessage::iid) && iidEqual(iid, IMessage::iid)) {
            *obj = static_cast<IMessage*>(new Message);
            return kResultOk;
        }
        *obj = nullptr;
        return kResultFalse;
    }

private:
    std::string m_name;
};

// A context that offers no IHostApplication.
class BareContext : public RefCounted<FUnknown> {};

} // namespace layertest
