#include "ProductInfo.h"

#include "LinuxPaths.h"

#include <cstring>

namespace velkor {

namespace {

void copyName(char (&target)[64], const char* text) {
    std::memset(target, 0, sizeof target);
    std::strncpy(target, text, sizeof target - 1);
}

} // namespace

std::string productUserFolder() { return getAppSupportPath(kVendorFolder, kProductName); }

ProductInfo makeProductInfo() {
    ProductInfo info{};
    info.beginMarker = PRODUCT_INFO_BEGIN_MARKER;
    info.productCode = fourCharCode("KQT1");
    info.createValue1 = ENGINE_CREATE_VALUE_1;
    info.createValue2 = ENGINE_CREATE_VALUE_2;
    info.word20 = 1;
    info.parameterCount = ENGINE_PARAMETER_COUNT;
    info.hasAudioInput = 0;
    copyName(info.vendorName, kVendorName);
    copyName(info.productName, kProductName);
    info.multiFlag1 = 0;
    info.multiFlag2 = 0;
    info.multiCreateValue1 = 0;
    info.multiCreateValue2 = 32;
    info.word216 = 1;
    info.endMarker = PRODUCT_INFO_END_MARKER;
    return info;
}

} // namespace velkor
