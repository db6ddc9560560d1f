// Receiver of a window's events. Every operation has an empty default; a
// window calls only what its listener overrides.
#pragma once

#include <cstdint>

class GTKWindow;

class WindowListenerAdapter {
public:
    virtual void sizeChanged(GTKWindow*, const int32_t* /*widthHeight*/) {}
    virtual void positionChanged(GTKWindow*, const int32_t* /*xy*/) {}
    virtual void mapped(GTKWindow*) {}
    virtual void spareEvent(GTKWindow*) {}
    virtual void closed(GTKWindow*) {}
    virtual void focusIn(GTKWindow*) {}
    virtual void focusOut(GTKWindow*) {}

protected:
    ~WindowListenerAdapter() = default;
};
