#include "ZUNOWrapperHolder.h"

#include "TransportInfo.h"
#include "ZUNOWrapper.h"

namespace velkor {

ZUNOWrapperHolder::~ZUNOWrapperHolder() {
    delete m_transport;
    m_transport = nullptr;
    delete m_wrapper;
    m_wrapper = nullptr;
}

void ZUNOWrapperHolder::reservedHook1() {}
void ZUNOWrapperHolder::reservedHook2() {}
void ZUNOWrapperHolder::reservedHook3() {}

} // namespace velkor
