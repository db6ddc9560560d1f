// Receiver of readiness of a watched file descriptor. The GTK layer keeps the
// watches and calls it on the GTK main thread.
#pragma once

namespace velkor {

class FDListener {
public:
    virtual ~FDListener() = default;
    // fd: the watched descriptor.
    virtual void onFDEvent(int fd) = 0;
};

} // namespace velkor
