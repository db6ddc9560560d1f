/*
 * Atomic reference counting and an FUnknown-only queryInterface. The release that brings the count
 * to zero deletes the object.
 */
#include "vst3base/FObject.h"

namespace Steinberg {

tresult PLUGIN_API FObject::queryInterface(const TUID iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    // On success a reference is added, and the caller must release it.
    if (iidEqual(iid, FUnknown::iid)) {
        addRef();
        *obj = static_cast<FUnknown*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

uint32 PLUGIN_API FObject::addRef()
{
    return ++m_refCount;
}

uint32 PLUGIN_API FObject::release()
{
    const uint32 left = --m_refCount;
    if (left == 0)
        delete this;
    return left;
}

} // namespace Steinberg
