// Reference-counted base object of the helper classes.
#pragma once

#include "vst3abi/FUnknownImpl.h"

#include <atomic>

namespace Steinberg {

// Starts with one reference held by its creator; deleted by the last release.
// Answers FUnknown only; classes adding interfaces extend queryInterface
// (VST3_QUERY_INTERFACES) and forward addRef/release (VST3_REFCOUNT_METHODS).
class FObject : public FUnknown {
public:
    FObject() = default;
    FObject(const FObject&) = delete;
    FObject& operator=(const FObject&) = delete;
    virtual ~FObject() = default;

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override;
    uint32 PLUGIN_API addRef() override;
    uint32 PLUGIN_API release() override;

    uint32 getRefCount() const { return m_refCount.load(); }

    FUnknown* unknownCast() { return this; }

private:
    std::atomic<uint32> m_refCount{1};
};

} // namespace Steinberg
