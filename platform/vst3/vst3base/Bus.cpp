/*
 * Implements bus naming and BusInfo filling. A null name is stored as empty text. getInfo copies
 * the name into the 128-character field. An audio bus takes its channel count from its speaker
 * arrangement.
 */
#include "vst3base/Bus.h"

#include "vst3abi/IAudioProcessor.h"
#include "vst3base/StringConvert.h"

namespace Steinberg::Vst {

Bus::Bus(const TChar* name, BusType busType, int32 flags) : m_busType(busType), m_flags(flags)
{
    setName(name);
}

void Bus::setName(const TChar* name)
{
    m_name.assign(name ? name : u"", name ? size_t(strlen16(name)) : 0);
}

bool Bus::getInfo(BusInfo& info) const
{
    strncpy16(info.name, m_name.c_str(), 128);
    info.busType = m_busType;
    info.flags = static_cast<uint32>(m_flags);
    info.channelCount = channelCount();
    return true;
}

int32 AudioBus::channelCount() const
{
    return SpeakerArr::getChannelCount(m_arrangement);
}

} // namespace Steinberg::Vst
