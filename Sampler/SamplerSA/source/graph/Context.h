// What a module is bound to: idle listener registration and the current
// audio settings. The instance implements it.
#pragma once

#include "IdleListeners.h"

namespace velkor {

class DSPInfo;

class Context {
public:
    virtual ~Context() = default;
    virtual void addGUIIdleListener(GUIIdleListener* listener) = 0;
    virtual void addNonGUIIdleListener(NonGUIIdleListener* listener) = 0;
    // True when an entry was removed (the first equal one).
    virtual bool removeGUIIdleListener(GUIIdleListener* listener) = 0;
    virtual bool removeNonGUIIdleListener(NonGUIIdleListener* listener) = 0;
    virtual DSPInfo* getDSPInfo() = 0;
};

} // namespace velkor
