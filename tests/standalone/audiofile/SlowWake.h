// Makes sem_post on the calling thread pause after posting (0: no pause).
#pragma once

namespace slowwake {
void pauseAfterPosts(int ms);
}
