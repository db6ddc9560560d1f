// Receivers of the instance's idle ticks.
#pragma once

namespace velkor {

class GUIIdleListener {
public:
    virtual ~GUIIdleListener() = default;
    // milliseconds: the time the generator's period accumulated.
    virtual void onGUIIdle(double milliseconds) = 0;
};

class NonGUIIdleListener {
public:
    virtual ~NonGUIIdleListener() = default;
    virtual void onNonGUIIdle() = 0;
};

} // namespace velkor
