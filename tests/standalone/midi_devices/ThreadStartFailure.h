// Makes the next pthread_create calls of this test executable fail.
#pragma once

namespace mditest {

// While set, pthread_create answers EAGAIN without creating a thread.
void failThreadStarts(bool fail);

} // namespace mditest
