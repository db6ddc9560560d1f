// What the JACK client library keeps when it cannot open its metadata
// database (a server removed it while the client started): the database
// environment that jack_client_open creates and never closes. Named by the
// database library's own functions, so no other leak of JACK's is forgiven.
#pragma once

namespace testsupport {

inline constexpr const char* kJackLeakSuppressions = "leak:db_env_create\nleak:__env_open\n";

} // namespace testsupport
