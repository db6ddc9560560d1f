// Implementation helpers for objects that hand out interfaces: the
// queryInterface walk over a list of interfaces (with their parent
// interfaces) and a reference-counted base for small objects.
#pragma once

#include "vst3abi/FUnknown.h"

#include <atomic>
#include <type_traits>

// For a class that adds interfaces to a reference-counted base: forwards
// addRef and release of every inherited interface to Base.
#define VST3_REFCOUNT_METHODS(Base)                                                        \
    ::Steinberg::uint32 PLUGIN_API addRef() override { return Base::addRef(); }            \
    ::Steinberg::uint32 PLUGIN_API release() override { return Base::release(); }

// queryInterface answering the listed interfaces (and their parents), then
// whatever Base answers.
#define VST3_QUERY_INTERFACES(Base, ...)                                                   \
    ::Steinberg::tresult PLUGIN_API queryInterface(const ::Steinberg::TUID iid, void** obj) override \
    {                                                                                      \
        if (::Steinberg::queryInterfaceList<__VA_ARGS__>(this, iid, obj))                  \
            return ::Steinberg::kResultOk;                                                 \
        return Base::queryInterface(iid, obj);                                             \
    }

namespace Steinberg {

namespace detail {
template <class I, class = void>
struct HasParent : std::false_type {};
template <class I>
struct HasParent<I, std::void_t<typename I::Parent>> : std::true_type {};

// Checks I and its parent interfaces (not FUnknown) against iid; on a match
// stores the pointer adjusted to that interface and adds a reference.
template <class I>
bool matchChain(I* self, const TUID iid, void** obj)
{
    if (iidEqual(iid, I::iid)) {
        self->addRef();
        *obj = self;
        return true;
    }
    if constexpr (HasParent<I>::value) {
        if constexpr (!std::is_same_v<typename I::Parent, FUnknown>)
            return matchChain<typename I::Parent>(self, iid, obj);
    }
    return false;
}

template <class I, class Self>
bool queryOne(Self* self, const TUID iid, void** obj)
{
    return matchChain<I>(static_cast<I*>(self), iid, obj);
}
} // namespace detail

// True (with *obj set and a reference added) when iid names one of the
// interfaces Is of self or one of their parents. FUnknown is not handled here.
template <class... Is, class Self>
bool queryInterfaceList(Self* self, const TUID iid, void** obj)
{
    if (!iid || !obj)
        return false;
    return (detail::queryOne<Is>(self, iid, obj) || ...);
}

// A small object implementing the interfaces Is with an atomic reference
// count starting at 1. FUnknown is answered with the first interface.
template <class First, class... Rest>
class RefCounted : public First, public Rest... {
public:
    RefCounted() = default;
    RefCounted(const RefCounted&) = delete;
    RefCounted& operator=(const RefCounted&) = delete;

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (!obj)
            return kInvalidArgument;
        if (queryInterfaceList<First, Rest...>(this, iid, obj))
            return kResultOk;
        if (iidEqual(iid, FUnknown::iid)) {
            FUnknown* unknown = static_cast<First*>(this);
            unknown->addRef();
            *obj = unknown;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return ++m_refCount; }
    uint32 PLUGIN_API release() override
    {
        const uint32 left = --m_refCount;
        if (left == 0)
            delete this;
        return left;
    }
    uint32 refCount() const { return m_refCount.load(); }

protected:
    virtual ~RefCounted() = default;

private:
    std::atomic<uint32> m_refCount{1};
};

} // namespace Steinberg
