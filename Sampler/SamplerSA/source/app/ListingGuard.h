// The crash guard of a device listing, per process. While a listing runs,
// its marker file beside the preferences holds "listing", under an flock
// that the listing process holds: a process that dies inside the listing
// leaves the marker behind, and the lock goes with it. A marker found by
// the lock's holder was thus left by a listing that did not finish; another
// instance listing at the same time is no such listing.
#pragma once

#include <string>

namespace velkor::samplerapp {

class ListingGuard {
public:
    // Takes the lock of the listing named name (waiting a while for another
    // instance's listing to end) and marks the listing as running.
    ListingGuard(const std::string& folder, const std::string& name);
    // Marks the listing as finished and lets the lock go.
    ~ListingGuard();
    ListingGuard(const ListingGuard&) = delete;
    ListingGuard& operator=(const ListingGuard&) = delete;

    // A listing before this one began and did not finish.
    bool previousUnfinished() const { return m_previousUnfinished; }

private:
    int m_fd = -1;
    bool m_previousUnfinished = false;
};

} // namespace velkor::samplerapp
