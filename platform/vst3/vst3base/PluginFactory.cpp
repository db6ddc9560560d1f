/*
 * Keeps each registered class as one record holding both the 8-bit PClassInfo2 and the UTF-16
 * PClassInfoW form, converting whichever form the caller registered into the other, so each
 * getClassInfo variant only copies out. Registration, lookup, counting and the class search in
 * createInstance all run under m_mutex; createInstance then calls the create function and queries
 * the interface outside the lock. A class id can be registered only once, and each search compares
 * ids in full.
 */
#include "vst3base/PluginFactory.h"

#include "vst3base/StringConvert.h"

#include <algorithm>
#include <cstring>

namespace Steinberg {

CPluginFactory* gPluginFactory = nullptr;

namespace {

// Zero-fills dst, then copies src up to its first zero, at most N - 1 bytes and never past M, so
// dst ends with a zero even when src has none.
template <size_t N, size_t M>
void copyBounded8(char8 (&dst)[N], const char8 (&src)[M])
{
    std::memset(dst, 0, N);
    const size_t n = strnlen(src, std::min(N - 1, M));
    std::memcpy(dst, src, n);
}

// Reads src up to its first zero or all M bytes, decodes it as UTF-8 and writes at most N - 1 code
// units plus a terminator; the result of convert is ignored, so a cut is not reported.
template <size_t N, size_t M>
void widen(char16 (&dst)[N], const char8 (&src)[M])
{
    const std::string_view text(src, strnlen(src, M));
    Vst::StringConvert::convert(text, dst, int32(N));
}

template <size_t N, size_t M>
void narrow(char8 (&dst)[N], const char16 (&src)[M])
{
    // Zeroed first, so the unused tail of dst stays zero whatever length is copied.
    std::memset(dst, 0, N);
    const std::string text = Vst::StringConvert::convert(src, int32(M));
    // Cut at a character boundary.
    size_t n = std::min(text.size(), N - 1);
    // When the cut lands inside a multibyte character, n backs up to its lead byte: "aé" (61 C3
    // A9) with N = 3 gives n = 2, text[2] is a continuation byte, so n becomes 1 and only "a" is
    // written.
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    std::memcpy(dst, text.data(), n);
}

// The fields every class record has; both records hold 8-bit text.
template <typename Dst, typename Src>
void copyBasicInfo(Dst& dst, const Src& src)
{
    std::memcpy(dst.cid, src.cid, sizeof(TUID));
    dst.cardinality = src.cardinality;
    copyBounded8(dst.category, src.category);
    copyBounded8(dst.name, src.name);
}

// One full class record into the other text width: convertText turns the
// name, vendor and version fields; category and subcategories stay 8-bit.
template <typename Dst, typename Src, typename ConvertText>
void copyFullInfo(Dst& dst, const Src& src, ConvertText convertText)
{
    std::memcpy(dst.cid, src.cid, sizeof(TUID));
    dst.cardinality = src.cardinality;
    copyBounded8(dst.category, src.category);
    convertText(dst.name, src.name);
    dst.classFlags = src.classFlags;
    copyBounded8(dst.subCategories, src.subCategories);
    convertText(dst.vendor, src.vendor);
    convertText(dst.version, src.version);
    convertText(dst.sdkVersion, src.sdkVersion);
}

} // namespace

CPluginFactory::CPluginFactory(const PFactoryInfo& info) : m_factoryInfo(info) {}

CPluginFactory::~CPluginFactory()
{
    if (gPluginFactory == this)
        gPluginFactory = nullptr;
}

bool CPluginFactory::addEntry(const ClassEntry& entry)
{
    std::lock_guard lock(m_mutex);
    // Linear search over the whole list; a duplicate id leaves the list unchanged and answers
    // false.
    for (const ClassEntry& e : m_classes)
        if (std::memcmp(e.info.cid, entry.info.cid, sizeof(TUID)) == 0)
            return false;
    m_classes.push_back(entry);
    return true;
}

bool CPluginFactory::registerClass(const PClassInfo* info, CreateFunction createFunc, void* context)
{
    if (!info || !createFunc)
        return false;
    // A PClassInfo has no flags, subcategories, vendor or version, so those fields stay zero in
    // both stored forms.
    PClassInfo2 info2{};
    copyBasicInfo(info2, *info);
    return registerClass(&info2, createFunc, context);
}

bool CPluginFactory::registerClass(const PClassInfo2* info, CreateFunction createFunc, void* context)
{
    if (!info || !createFunc)
        return false;
    ClassEntry entry{};
    entry.info = *info;
    // The 8-bit record is stored as given, and the UTF-16 one is derived by decoding its text
    // fields as UTF-8.
    copyFullInfo(entry.infoW, *info, [](auto& dst, const auto& src) { widen(dst, src); });
    entry.create = createFunc;
    entry.context = context;
    return addEntry(entry);
}

bool CPluginFactory::registerClass(const PClassInfoW* info, CreateFunction createFunc, void* context)
{
    if (!info || !createFunc)
        return false;
    ClassEntry entry{};
    entry.infoW = *info;
    // The UTF-16 record is stored as given; the 8-bit one gets UTF-8 text cut at a character
    // boundary to fit each field.
    copyFullInfo(entry.info, *info, [](auto& dst, const auto& src) { narrow(dst, src); });
    entry.create = createFunc;
    entry.context = context;
    return addEntry(entry);
}

bool CPluginFactory::isClassRegistered(const FUID& cid) const
{
    std::lock_guard lock(m_mutex);
    for (const ClassEntry& e : m_classes)
        if (cid == e.info.cid)
            return true;
    return false;
}

void CPluginFactory::removeAllClasses()
{
    std::lock_guard lock(m_mutex);
    m_classes.clear();
}

template <typename Info, typename Fill>
tresult CPluginFactory::classInfo(int32 index, Info* info, Fill fill) const
{
    if (!info)
        return kInvalidArgument;
    std::lock_guard lock(m_mutex);
    // Checked under the lock, so the index is tested against the same list that fill reads.
    if (index < 0 || size_t(index) >= m_classes.size())
        return kInvalidArgument;
    fill(*info, m_classes[size_t(index)]);
    return kResultOk;
}

tresult PLUGIN_API CPluginFactory::getFactoryInfo(PFactoryInfo* info)
{
    if (!info)
        return kInvalidArgument;
    *info = m_factoryInfo;
    return kResultOk;
}

int32 PLUGIN_API CPluginFactory::countClasses()
{
    std::lock_guard lock(m_mutex);
    return static_cast<int32>(m_classes.size());
}

tresult PLUGIN_API CPluginFactory::getClassInfo(int32 index, PClassInfo* info)
{
    return classInfo(index, info, [](PClassInfo& dst, const ClassEntry& e) {
        // The record is zeroed before the copy, so no field keeps the host's earlier contents.
        dst = PClassInfo{};
        copyBasicInfo(dst, e.info);
    });
}

tresult PLUGIN_API CPluginFactory::getClassInfo2(int32 index, PClassInfo2* info)
{
    return classInfo(index, info, [](PClassInfo2& dst, const ClassEntry& e) { dst = e.info; });
}

tresult PLUGIN_API CPluginFactory::getClassInfoUnicode(int32 index, PClassInfoW* info)
{
    return classInfo(index, info, [](PClassInfoW& dst, const ClassEntry& e) { dst = e.infoW; });
}

tresult PLUGIN_API CPluginFactory::createInstance(FIDString cid, FIDString iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    *obj = nullptr;
    if (!cid || !iid)
        return kInvalidArgument;
    CreateFunction create = nullptr;
    void* context = nullptr;
    {
        std::lock_guard lock(m_mutex);
        for (const ClassEntry& e : m_classes) {
            if (std::memcmp(e.info.cid, cid, sizeof(TUID)) == 0) {
                create = e.create;
                context = e.context;
                break;
            }
        }
    }
    if (!create)
        return kNoInterface;
    FUnknown* instance = create(context);
    if (!instance)
        return kOutOfMemory;
    // On success queryInterface adds its own reference, so releasing the creation reference leaves
    // the object held only through *obj, or destroys it when the query failed.
    const tresult result = instance->queryInterface(iid, obj);
    instance->release();
    // A success that still yields null is reported as no interface as well.
    if (result != kResultOk || !*obj) {
        *obj = nullptr;
        return kNoInterface;
    }
    return kResultOk;
}

tresult PLUGIN_API CPluginFactory::setHostContext(FUnknown* context)
{
    m_hostContext = context;
    return kResultOk;
}

} // namespace Steinberg
