// The product's one ProductInfo: every deliverable takes its own static copy
// from here, so the values live in one place.
#pragma once

#include "SostraInterface.h"

namespace velkor {

// The maker's addresses, shown by hosts: one web address, under the
// reserved .example domain until the maker names a real one.
#define VELKOR_WEB_ADDRESS "https://www.velkoria.example"
inline constexpr const char* kVendorUrl = VELKOR_WEB_ADDRESS;
inline constexpr const char* kHelpUrl = VELKOR_WEB_ADDRESS "/help.html";
inline constexpr const char* kManualUrl = VELKOR_WEB_ADDRESS "/DXQ_Manual.pdf";
#undef VELKOR_WEB_ADDRESS
inline constexpr const char* kSupportEmail = "mailto:support@velkoria.example";

// The record naming orbitone DXQ to the bridge (each shell keeps it as a
// `static const ProductInfo`).
ProductInfo makeProductInfo();

} // namespace velkor
