// The product's one ProductInfo: every deliverable takes its own static copy
// from here, so the values live in one place.
#pragma once

#include "SostraInterface.h"

namespace velkor {

// The record naming orbitone DXQ to the bridge (each shell keeps it as a
// `static const ProductInfo`).
ProductInfo makeProductInfo();

} // namespace velkor
