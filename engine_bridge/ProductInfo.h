// The product's one ProductInfo: every deliverable takes its own static copy
// from here, so the values live in one place.
#pragma once

#include "SostraInterface.h"

#include <string>

namespace velkor {

// The maker's addresses, shown by hosts: one web address, under the
// reserved .example domain until the maker names a real one.
#define VELKOR_WEB_ADDRESS "https://www.velkoria.example"
inline constexpr const char* kVendorUrl = VELKOR_WEB_ADDRESS;
inline constexpr const char* kHelpUrl = VELKOR_WEB_ADDRESS "/help.html";
inline constexpr const char* kManualUrl = VELKOR_WEB_ADDRESS "/DXQ_Manual.pdf";
#undef VELKOR_WEB_ADDRESS
inline constexpr const char* kSupportEmail = "mailto:support@velkoria.example";

// The names hosts and users see, and the maker's folder name in the system
// store and in per-user folders.
inline constexpr const char* kVendorName = "Velkoria, Inc";
inline constexpr const char* kVendorFolder = "Velkor";
inline constexpr const char* kProductName = "orbitone DXQ";
// The engine's entry in the system store.
inline constexpr const char* kEngineStore = "Velkor/Sostra";

// A vendor name as a folder name: the maker's own name is shortened.
inline std::string vendorFolderName(const std::string& vendor) {
    return vendor == kVendorName ? std::string(kVendorFolder) : vendor;
}

// The product's user folder (home folder + "/.config/Velkor/orbitone DXQ"),
// created; "" when there is none. The logs and the default state live there.
std::string productUserFolder();

// The record naming orbitone DXQ to the bridge (each shell keeps it as a
// `static const ProductInfo`).
ProductInfo makeProductInfo();

} // namespace velkor
