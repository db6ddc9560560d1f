#include "ZUNOWrapperHolder.h"

namespace velkor {

static_assert(sizeof(std::unique_ptr<ZUNOWrapper>) == sizeof(ZUNOWrapper*));
static_assert(sizeof(std::unique_ptr<TransportInfo>) == sizeof(TransportInfo*));

ZUNOWrapperHolder::~ZUNOWrapperHolder() {
    releaseEngine();
}

void ZUNOWrapperHolder::releaseEngine() {
    m_transport.reset();
    m_wrapper.reset();
}

void ZUNOWrapperHolder::reservedHook1() {}
void ZUNOWrapperHolder::reservedHook2() {}
void ZUNOWrapperHolder::reservedHook3() {}

} // namespace velkor
