// The root interface, interface ids and the 16-byte class id helper.
#pragma once

#include "vst3abi/Types.h"

#include <cstring>
#include <string>

// The 16 bytes of an id given as four 32-bit words, each word most
// significant byte first.
#define VST3_UID_WORD(l)                                                 \
    static_cast<::Steinberg::int8>((static_cast<::Steinberg::uint32>(l) >> 24) & 0xFF), \
    static_cast<::Steinberg::int8>((static_cast<::Steinberg::uint32>(l) >> 16) & 0xFF), \
    static_cast<::Steinberg::int8>((static_cast<::Steinberg::uint32>(l) >> 8) & 0xFF),  \
    static_cast<::Steinberg::int8>(static_cast<::Steinberg::uint32>(l) & 0xFF)

// Declares the interface id `iid` inside an interface class.
#define VST3_INTERFACE_IID(l1, l2, l3, l4) \
    static constexpr ::Steinberg::TUID iid = {VST3_UID_WORD(l1), VST3_UID_WORD(l2), VST3_UID_WORD(l3), VST3_UID_WORD(l4)}

namespace Steinberg {

// Every interface starts with these three slots. Interfaces have no virtual
// destructor; objects are released through `release`.
class FUnknown {
public:
    virtual tresult PLUGIN_API queryInterface(const TUID iid, void** obj) = 0;
    virtual uint32 PLUGIN_API addRef() = 0;
    virtual uint32 PLUGIN_API release() = 0;

    VST3_INTERFACE_IID(0x00000000, 0x00000000, 0xC0000000, 0x00000046);
};

inline bool iidEqual(const void* a, const void* b)
{
    return a && b && std::memcmp(a, b, sizeof(TUID)) == 0;
}

// A class or interface id as a value.
class FUID {
public:
    constexpr FUID() = default;
    constexpr FUID(uint32 l1, uint32 l2, uint32 l3, uint32 l4)
        : m_data{VST3_UID_WORD(l1), VST3_UID_WORD(l2), VST3_UID_WORD(l3), VST3_UID_WORD(l4)}
    {
    }
    explicit FUID(const TUID uid) { std::memcpy(m_data, uid, sizeof(TUID)); }
    static FUID fromTUID(const TUID uid) { return FUID(uid); }

    bool isValid() const
    {
        for (int8 b : m_data)
            if (b != 0)
                return true;
        return false;
    }
    uint32 getLong1() const { return word(0); }
    uint32 getLong2() const { return word(4); }
    uint32 getLong3() const { return word(8); }
    uint32 getLong4() const { return word(12); }

    const TUID& toTUID() const { return m_data; }
    void toTUID(TUID out) const { std::memcpy(out, m_data, sizeof(TUID)); }

    // 32 hexadecimal digits, the four words in order (either case accepted).
    // Leaves the id unchanged and answers false on anything else.
    bool fromString(const char8* text);
    // Writes 32 uppercase hexadecimal digits and a terminating zero (33 bytes).
    void toString(char8* text) const;
    std::string toString() const;

    bool operator==(const FUID& o) const { return std::memcmp(m_data, o.m_data, sizeof(TUID)) == 0; }
    bool operator!=(const FUID& o) const { return !(*this == o); }
    bool operator==(const TUID uid) const { return std::memcmp(m_data, uid, sizeof(TUID)) == 0; }
    bool operator<(const FUID& o) const { return std::memcmp(m_data, o.m_data, sizeof(TUID)) < 0; }

private:
    uint32 word(int at) const
    {
        return (uint32(uint8(m_data[at])) << 24) | (uint32(uint8(m_data[at + 1])) << 16) |
               (uint32(uint8(m_data[at + 2])) << 8) | uint32(uint8(m_data[at + 3]));
    }
    TUID m_data{};
};

inline bool FUID::fromString(const char8* text)
{
    if (!text)
        return false;
    TUID parsed{};
    for (int i = 0; i < 32; ++i) {
        const char c = text[i];
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else
            return false;
        parsed[i / 2] = static_cast<int8>((uint8(parsed[i / 2]) << 4) | v);
    }
    if (text[32] != '\0')
        return false;
    std::memcpy(m_data, parsed, sizeof(TUID));
    return true;
}

inline void FUID::toString(char8* text) const
{
    static const char digits[] = "0123456789ABCDEF";
    for (int i = 0; i < 16; ++i) {
        text[2 * i] = digits[uint8(m_data[i]) >> 4];
        text[2 * i + 1] = digits[uint8(m_data[i]) & 0x0F];
    }
    text[32] = '\0';
}

inline std::string FUID::toString() const
{
    char8 text[33];
    toString(text);
    return text;
}

static_assert(sizeof(FUID) == 16);

// Owning interface pointer: adds a reference when it takes a pointer (unless
// adopted with `owned`), releases it on destruction.
template <class I>
class IPtr {
public:
    IPtr() = default;
    IPtr(I* ptr, bool addRef = true) : m_ptr(ptr)
    {
        if (m_ptr && addRef)
            m_ptr->addRef();
    }
    IPtr(const IPtr& o) : IPtr(o.m_ptr) {}
    IPtr(IPtr&& o) noexcept : m_ptr(o.m_ptr) { o.m_ptr = nullptr; }
    template <class T>
    IPtr(const IPtr<T>& o) : IPtr(o.get())
    {
    }
    ~IPtr()
    {
        if (m_ptr)
            m_ptr->release();
    }
    IPtr& operator=(I* ptr)
    {
        if (ptr != m_ptr) {
            if (ptr)
                ptr->addRef();
            I* old = m_ptr;
            m_ptr = ptr;
            if (old)
                old->release();
        }
        return *this;
    }
    IPtr& operator=(const IPtr& o) { return *this = o.m_ptr; }
    IPtr& operator=(IPtr&& o) noexcept
    {
        if (this != &o) {
            I* old = m_ptr;
            m_ptr = o.m_ptr;
            o.m_ptr = nullptr;
            if (old)
                old->release();
        }
        return *this;
    }
    I* get() const { return m_ptr; }
    I* operator->() const { return m_ptr; }
    operator I*() const { return m_ptr; }
    // Gives up the pointer without releasing it.
    I* take()
    {
        I* p = m_ptr;
        m_ptr = nullptr;
        return p;
    }
    void reset() { *this = nullptr; }

private:
    I* m_ptr = nullptr;
};

// Adopts a pointer that already carries a reference for the caller.
template <class I>
IPtr<I> owned(I* ptr)
{
    return IPtr<I>(ptr, false);
}

// Asks `unknown` for interface I; empty when it does not answer.
template <class I>
class FUnknownPtr : public IPtr<I> {
public:
    FUnknownPtr() = default;
    explicit FUnknownPtr(FUnknown* unknown)
    {
        void* obj = nullptr;
        if (unknown && unknown->queryInterface(I::iid, &obj) == kResultOk && obj)
            IPtr<I>::operator=(owned(static_cast<I*>(obj)));
    }
    I* getInterface() const { return this->get(); }
};

} // namespace Steinberg
