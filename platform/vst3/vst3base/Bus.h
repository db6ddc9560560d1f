// Audio and event buses of a component.
#pragma once

#include "vst3abi/IComponent.h"

#include <memory>
#include <string>
#include <vector>

namespace Steinberg::Vst {

// Holds name, type, flags and active state. getInfo asks the pure channelCount for the channel
// count: event buses keep a fixed number and audio buses derive it from their arrangement.
class Bus {
public:
    Bus(const TChar* name, BusType busType, int32 flags);
    virtual ~Bus() = default;

    bool isActive() const { return m_active; }
    // Any nonzero TBool counts as active.
    void setActive(TBool state) { m_active = state != 0; }
    const std::u16string& getName() const { return m_name; }
    void setName(const TChar* name);
    BusType getBusType() const { return m_busType; }
    int32 getFlags() const { return m_flags; }

    // Fills name, bus type, flags and channel count.
    virtual bool getInfo(BusInfo& info) const;

protected:
    virtual int32 channelCount() const = 0;

private:
    std::u16string m_name;
    BusType m_busType;
    int32 m_flags;
    // A new bus stays inactive until setActive is called with a nonzero state.
    bool m_active = false;
};

class EventBus : public Bus {
public:
    EventBus(const TChar* name, BusType busType, int32 flags, int32 channelCount)
        : Bus(name, busType, flags), m_channelCount(channelCount)
    {
    }

protected:
    int32 channelCount() const override { return m_channelCount; }

private:
    // Set only by the constructor; nothing changes it afterwards.
    int32 m_channelCount;
};

class AudioBus : public Bus {
public:
    AudioBus(const TChar* name, BusType busType, int32 flags, SpeakerArrangement arr)
        : Bus(name, busType, flags), m_arrangement(arr)
    {
    }
    SpeakerArrangement getArrangement() const { return m_arrangement; }
    // Changes the channel count getInfo reports next, because that count is derived from the
    // arrangement.
    void setArrangement(SpeakerArrangement arr) { m_arrangement = arr; }

protected:
    int32 channelCount() const override;

private:
    SpeakerArrangement m_arrangement;
};

// The buses of one media type and direction, in index order.
class BusList : public std::vector<std::unique_ptr<Bus>> {
public:
    // Type and direction are only stored here; nothing checks that the buses pushed into the
    // vector match them.
    BusList(MediaType type, BusDirection direction) : m_type(type), m_direction(direction) {}
    MediaType getType() const { return m_type; }
    BusDirection getDirection() const { return m_direction; }

private:
    MediaType m_type;
    BusDirection m_direction;
};

} // namespace Steinberg::Vst
