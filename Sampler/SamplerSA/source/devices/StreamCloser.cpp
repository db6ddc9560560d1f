// The bounded stream close. The closing thread shares its outcome with the
// caller through a record both hold; a caller that gave up leaves the
// record to the thread, which frees it when Pa_CloseStream finally returns.
#include "StreamCloser.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace velkor {

namespace {
struct CloseOutcome {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    PaError error = paNoError;
};
} // namespace

StreamCloseResult closeStreamWithin(PaStream* stream, uint32_t boundMs, PaError* error,
                                    std::atomic<uint32_t>* running) {
    auto outcome = std::make_shared<CloseOutcome>();
    if (running) running->fetch_add(1);
    try {
        std::thread([stream, outcome, running] {
            const PaError result = Pa_CloseStream(stream);
            if (running) running->fetch_sub(1);
            std::lock_guard<std::mutex> lock(outcome->mutex);
            outcome->error = result;
            outcome->finished = true;
            outcome->done.notify_all();
        }).detach();
    } catch (...) {
        // No thread: the stream is left open rather than closed here unbounded.
        if (running) running->fetch_sub(1);
        return StreamCloseResult::TimedOut;
    }
    std::unique_lock<std::mutex> lock(outcome->mutex);
    if (!outcome->done.wait_for(lock, std::chrono::milliseconds(boundMs), [&] { return outcome->finished; }))
        return StreamCloseResult::TimedOut;
    if (error) *error = outcome->error;
    return outcome->error == paNoError ? StreamCloseResult::Closed : StreamCloseResult::Failed;
}

} // namespace velkor
