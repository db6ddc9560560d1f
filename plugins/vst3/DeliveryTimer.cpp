#include "DeliveryTimer.h"

#include <utility>

#include "PlugController.h"

namespace velkor {

using namespace Steinberg;

void PLUGIN_API DeliveryTimer::onTimer() {
    IPtr<DeliveryTimer> keep(this);
    if (m_controller) m_controller->deliveryTick();
}

bool DeliveryTimer::start(Linux::IRunLoop* loop, uint32_t milliseconds) {
    if (!loop || loop->registerTimer(this, milliseconds) != kResultOk) return false;
    m_runLoop = loop;
    return true;
}

void DeliveryTimer::cancel() {
    m_controller = nullptr;
    IPtr<Linux::IRunLoop> loop = std::move(m_runLoop);
    if (loop) loop->unregisterTimer(this);
}

} // namespace velkor
