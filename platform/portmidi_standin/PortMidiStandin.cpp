// The stand-in PortMidi: a fixed table of devices, each input with a
// lock-free queue of message words. Pm_Read and Pm_Poll never allocate and
// never wait for a lock (the queue's reader side is only try-locked), so
// real-time tests of the code that reads stay meaningful. Filters are
// recorded but not applied: every queued word is delivered, so the reader's
// own checks can be seen.
//
// Preloaded into the real program (LD_PRELOAD), it takes its setup from the
// environment when it is loaded:
//   PORTMIDI_STANDIN_DEVICES="in:Keys;in:Keys;out:Synth"  devices in id order
//   PORTMIDI_STANDIN_FIFO=/path/to/fifo   a FIFO opened non-blocking; every
//       Pm_Poll and Pm_Read first takes what it holds without waiting. One
//       message a line: the device id, then hex bytes, e.g. "0 90 3c 64";
//       more than three bytes are packed as SysEx words.
#include "PortMidiStandin.h"

#include <portmidi.h>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

// One slot always stays empty so that head == tail means the ring is empty; it therefore holds at
// most kRingSize - 1 words. The power-of-two size lets indices wrap with a mask: for a size of 8,
// (7 + 1) & 7 = 0.
constexpr uint32_t kRingSize = PM_STANDIN_RING_CAPACITY + 1; // a power of two
static_assert((kRingSize & (kRingSize - 1)) == 0);

struct Stream {
    // The owning device's index. openDevice maps a handle back to its device through this field.
    int device = -1;
};

struct Device {
    char name[128] = {};
    PmDeviceInfo info{};
    Stream stream;
    // Either 0 or 1. openStream changes it from 0 to 1, so a second open fails until Pm_Close sets
    // it back to 0.
    std::atomic<int> opened{0};
    std::atomic<int> openCount{0};
    std::atomic<int> closeCount{0};
    std::atomic<int> readCount{0};
    // When nonzero, openStream returns this PmError code instead of opening; 0 opens normally.
    std::atomic<int> failOpen{0};
    // The last value passed to Pm_SetFilter, reset to -1 on each open. pmStandinFilter reports it,
    // but Pm_Read never applies it.
    std::atomic<int32_t> filter{-1};
    uint32_t ring[kRingSize] = {};
    std::atomic<uint32_t> head{0}; // next word to read
    std::atomic<uint32_t> tail{0}; // next slot to write
    // writing makes producers spin (yielding) against each other. reading is only try-locked, so a
    // second Pm_Read returns empty instead of waiting.
    std::atomic_flag writing = ATOMIC_FLAG_INIT;
    std::atomic_flag reading = ATOMIC_FLAG_INIT;
};

// Device ids are array indices. Only entries 0 to g_deviceCount - 1 are live, and they fill in the
// order devices are added.
Device g_devices[PM_STANDIN_MAX_DEVICES];
std::atomic<int> g_deviceCount{0};
std::atomic<int> g_initialized{0};
std::atomic<int> g_failInitialize{0};
std::atomic<int> g_initializeCount{0};
std::atomic<int> g_terminateCount{0};

// Holds: parked calls wait on the condition (never on a reading path).
pthread_mutex_t g_holdMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_holdCond = PTHREAD_COND_INITIALIZER;
// Indexed by call id from PM_STANDIN_OPEN to PM_STANDIN_TERMINATE. Both arrays are guarded by
// g_holdMutex.
bool g_hold[3] = {false, false, false};
int g_parked[3] = {0, 0, 0};

// -1 when no FIFO was configured or it failed to open; pumpFifo then does nothing.
int g_fifoFd = -1;
std::atomic_flag g_fifoBusy = ATOMIC_FLAG_INIT;
// Keeps a partial line across pumpFifo calls until its newline arrives; g_fifoLength is its
// current length.
char g_fifoLine[512];
size_t g_fifoLength = 0;

// A negative id, or one at or beyond the live count, gives nullptr rather than an unused array
// entry.
Device* deviceAt(int id) {
    if (id < 0 || id >= g_deviceCount.load()) return nullptr;
    return &g_devices[id];
}

// Output ids give nullptr, so pushes aimed at an output report failure.
Device* inputAt(int id) {
    Device* d = deviceAt(id);
    return d && d->info.input ? d : nullptr;
}

// Producers take a spin flag among themselves; the reader never waits.
bool push(Device& d, uint32_t word) {
    while (d.writing.test_and_set(std::memory_order_acquire)) sched_yield();
    // Relaxed ordering is enough here because only the producer holding the writing flag stores
    // tail.
    const uint32_t tail = d.tail.load(std::memory_order_relaxed);
    const uint32_t next = (tail + 1) & (kRingSize - 1);
    bool pushed = false;
    // The ring is full when the advanced tail would meet head; the word is then dropped and false
    // returned. With a size of 8, tail 7 and head 0, next is 0 == head.
    if (next != d.head.load(std::memory_order_acquire)) {
        // The word is stored before tail is published with release, so a reader that acquires the
        // new tail sees it.
        d.ring[tail] = word;
        d.tail.store(next, std::memory_order_release);
        pushed = true;
    }
    d.writing.clear(std::memory_order_release);
    return pushed;
}

// Packs bytes four to a word with the lowest byte first: 01 02 03 04 becomes 0x04030201, and a
// last short group is padded with zeros. It stops at the first failed push and returns the number
// of words queued, so a long message can end part way.
int pushBytes(Device& d, const unsigned char* bytes, int length) {
    int words = 0;
    for (int i = 0; i < length; i += 4) {
        uint32_t word = 0;
        for (int b = 0; b < 4 && i + b < length; ++b) word |= static_cast<uint32_t>(bytes[i + b]) << (8 * b);
        if (!push(d, word)) break;
        ++words;
    }
    return words;
}

// Blocks while this call's hold is set and counts the thread in g_parked so a test can see it
// waiting. The loop re-checks the flag after every wake-up.
void hold(int call) {
    pthread_mutex_lock(&g_holdMutex);
    if (g_hold[call]) {
        ++g_parked[call];
        while (g_hold[call]) pthread_cond_wait(&g_holdCond, &g_holdMutex);
        --g_parked[call];
    }
    pthread_mutex_unlock(&g_holdMutex);
}

// Returns -1 for any non-hex character, which ends the current byte in fifoMessage.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One FIFO line: "ID HEX HEX ..."; anything unreadable is skipped.
void fifoMessage(const char* line) {
    char* end = nullptr;
    // The id is read first, in base 10; a line with no leading digits is dropped.
    const long id = strtol(line, &end, 10);
    if (end == line) return;
    Device* d = inputAt(static_cast<int>(id));
    if (!d) return;
    unsigned char bytes[128];
    int count = 0;
    // Bytes beyond 128 on a line are ignored.
    for (const char* p = end; *p && count < 128;) {
        while (*p == ' ' || *p == '\t') ++p;
        int value = 0, digits = 0;
        // Reads at most two hex digits per byte, so "903c" gives 0x90 then 0x3c even without a
        // space.
        for (int v; (v = hexValue(*p)) >= 0 && digits < 2; ++p, ++digits) value = value * 16 + v;
        // A character that is neither a blank nor a hex digit ends parsing; the bytes read so far
        // are still queued.
        if (digits == 0) break;
        bytes[count++] = static_cast<unsigned char>(value);
    }
    if (count == 0) return;
    // Up to three bytes become one short-message word with the status in the low byte: "90 3c 64"
    // gives 0x643c90.
    if (count <= 3) {
        uint32_t word = bytes[0];
        if (count > 1) word |= static_cast<uint32_t>(bytes[1]) << 8;
        if (count > 2) word |= static_cast<uint32_t>(bytes[2]) << 16;
        push(*d, word);
    } else {
        pushBytes(*d, bytes, count);
    }
}

// Takes what the FIFO holds without waiting; one thread at a time.
void pumpFifo() {
    // test_and_set acts as a try-lock: a concurrent caller returns at once instead of waiting.
    if (g_fifoFd < 0 || g_fifoBusy.test_and_set(std::memory_order_acquire)) return;
    char chunk[256];
    for (;;) {
        const ssize_t n = read(g_fifoFd, chunk, sizeof chunk);
        // The descriptor is non-blocking, so an empty FIFO ends the loop instead of waiting for
        // data.
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            if (chunk[i] == '\n') {
                g_fifoLine[g_fifoLength] = '\0';
                fifoMessage(g_fifoLine);
                g_fifoLength = 0;
            } else if (g_fifoLength + 1 < sizeof g_fifoLine) {
                // Characters past 511 on one line are dropped, keeping room for the terminating
                // zero.
                g_fifoLine[g_fifoLength++] = chunk[i];
            }
        }
    }
    g_fifoBusy.clear(std::memory_order_release);
}

// Runs when the library is loaded, before main, so the devices exist before the program first
// calls into PortMidi.
__attribute__((constructor)) void configureFromEnvironment() {
    if (const char* spec = getenv("PORTMIDI_STANDIN_DEVICES")) {
        const char* p = spec;
        while (*p) {
            const char* end = strchr(p, ';');
            // Items are split on ';' and cut to 159 characters. An item without an "in:" or "out:"
            // prefix is skipped and uses no id.
            const size_t length = end ? static_cast<size_t>(end - p) : strlen(p);
            char item[160] = {};
            memcpy(item, p, length < sizeof item - 1 ? length : sizeof item - 1);
            if (strncmp(item, "in:", 3) == 0) pmStandinAddDevice(item + 3, 1);
            else if (strncmp(item, "out:", 4) == 0) pmStandinAddDevice(item + 4, 0);
            if (!end) break;
            p = end + 1;
        }
    }
    if (const char* path = getenv("PORTMIDI_STANDIN_FIFO")) {
        // Read and write: the FIFO never reads as ended between writers.
        g_fifoFd = open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    }
}

} // namespace

extern "C" {

// Releases every hold and broadcasts so that parked calls return. Ring contents are left in place;
// zeroing head and tail marks them as empty.
void pmStandinReset(void) {
    for (int i = 0; i < PM_STANDIN_MAX_DEVICES; ++i) {
        Device& d = g_devices[i];
        d.name[0] = '\0';
        d.info = PmDeviceInfo{};
        d.stream.device = -1;
        d.opened = 0;
        d.openCount = 0;
        d.closeCount = 0;
        d.readCount = 0;
        d.failOpen = 0;
        d.filter = -1;
        d.head = 0;
        d.tail = 0;
    }
    g_deviceCount = 0;
    g_initialized = 0;
    g_failInitialize = 0;
    g_initializeCount = 0;
    g_terminateCount = 0;
    pthread_mutex_lock(&g_holdMutex);
    g_hold[0] = g_hold[1] = g_hold[2] = false;
    pthread_cond_broadcast(&g_holdCond);
    pthread_mutex_unlock(&g_holdMutex);
}

// Ids are handed out in order from 0, and -1 is returned once PM_STANDIN_MAX_DEVICES is reached.
// At most 127 characters of the name are copied, and info.name points at that copy.
int pmStandinAddDevice(const char* name, int isInput) {
    const int id = g_deviceCount.load();
    if (id >= PM_STANDIN_MAX_DEVICES) return -1;
    Device& d = g_devices[id];
    strncpy(d.name, name ? name : "", sizeof d.name - 1);
    d.info.structVersion = 1;
    d.info.interf = "standin";
    d.info.name = d.name;
    d.info.input = isInput ? 1 : 0;
    d.info.output = isInput ? 0 : 1;
    d.info.opened = 0;
    d.stream.device = id;
    // The count is raised only after the entry is filled in, so deviceAt never returns a
    // half-built device.
    g_deviceCount = id + 1;
    return id;
}

int pmStandinPushWord(int id, uint32_t word) {
    Device* d = inputAt(id);
    return d && push(*d, word) ? 1 : 0;
}

// Returns 1 if the word was queued, and 0 for a bad id or a full ring.
int pmStandinPushShort(int id, int status, int data1, int data2) {
    return pmStandinPushWord(id, static_cast<uint32_t>(Pm_Message(status, data1, data2)));
}

// Returns the number of words queued, which is fewer than the length divided by 4 and rounded up
// if the ring fills; returns 0 for a bad id or null bytes.
int pmStandinPushSysEx(int id, const unsigned char* bytes, int length) {
    Device* d = inputAt(id);
    return d && bytes ? pushBytes(*d, bytes, length) : 0;
}

int pmStandinPending(int id) {
    Device* d = deviceAt(id);
    if (!d) return 0;
    // Unsigned subtraction and then the mask counts correctly across the wrap: with tail 1, head 7
    // and a size of 8, (1 - 7) & 7 = 2.
    return static_cast<int>((d->tail.load() - d->head.load()) & (kRingSize - 1));
}

// The code persists: every Pm_Initialize fails with it until it is set back to 0.
void pmStandinFailInitialize(int code) { g_failInitialize = code; }

void pmStandinFailOpen(int id, int code) {
    if (Device* d = deviceAt(id)) d->failOpen = code;
}

int pmStandinOpenStreams(int id) {
    Device* d = deviceAt(id);
    return d ? d->opened.load() : 0;
}

int pmStandinOpenCount(int id) {
    Device* d = deviceAt(id);
    return d ? d->openCount.load() : 0;
}

int pmStandinCloseCount(int id) {
    Device* d = deviceAt(id);
    return d ? d->closeCount.load() : 0;
}

int pmStandinReadCount(int id) {
    Device* d = deviceAt(id);
    return d ? d->readCount.load() : 0;
}

int pmStandinFilter(int id) {
    Device* d = deviceAt(id);
    return d ? d->filter.load() : -1;
}

int pmStandinInitializeCount(void) { return g_initializeCount; }
int pmStandinTerminateCount(void) { return g_terminateCount; }
int pmStandinInitialized(void) { return g_initialized; }

// Call ids outside OPEN to TERMINATE are ignored. The broadcast makes parked callers re-check
// their hold and leave if it was cleared.
void pmStandinHold(int call, int on) {
    if (call < PM_STANDIN_OPEN || call > PM_STANDIN_TERMINATE) return;
    pthread_mutex_lock(&g_holdMutex);
    g_hold[call] = on != 0;
    pthread_cond_broadcast(&g_holdCond);
    pthread_mutex_unlock(&g_holdMutex);
}

int pmStandinParked(int call) {
    if (call < PM_STANDIN_OPEN || call > PM_STANDIN_TERMINATE) return 0;
    pthread_mutex_lock(&g_holdMutex);
    const int parked = g_parked[call];
    pthread_mutex_unlock(&g_holdMutex);
    return parked;
}

// The PortMidi calls.

PmError Pm_Initialize(void) {
    // A forced failure leaves both the initialise count and the initialised state unchanged.
    const int failure = g_failInitialize;
    if (failure != 0) return static_cast<PmError>(failure);
    ++g_initializeCount;
    g_initialized = 1;
    return pmNoError;
}

PmError Pm_Terminate(void) {
    // A held call parks here before anything changes, so a test sees the library still initialised
    // while it waits.
    hold(PM_STANDIN_TERMINATE);
    ++g_terminateCount;
    g_initialized = 0;
    return pmNoError;
}

// Before Pm_Initialize, or after Pm_Terminate, no devices are counted.
int Pm_CountDevices(void) { return g_initialized ? g_deviceCount.load() : 0; }

const PmDeviceInfo* Pm_GetDeviceInfo(PmDeviceID id) {
    if (!g_initialized) return nullptr;
    Device* d = deviceAt(id);
    if (!d) return nullptr;
    // opened is copied from the atomic on every query, so the returned info shows the current open
    // state.
    d->info.opened = d->opened.load();
    return &d->info;
}

const char* Pm_GetErrorText(PmError error) {
    switch (error) {
    case pmNoError: return "";
    case pmGotData: return "PortMidi: no error, data available";
    case pmHostError: return "PortMidi: host error";
    case pmInvalidDeviceId: return "PortMidi: invalid device id";
    case pmInsufficientMemory: return "PortMidi: insufficient memory";
    case pmBufferTooSmall: return "PortMidi: buffer too small";
    case pmBufferOverflow: return "PortMidi: buffer overflow";
    case pmBadPtr: return "PortMidi: bad pointer";
    case pmBadData: return "PortMidi: invalid MIDI message data";
    case pmInternalError: return "PortMidi: internal error";
    case pmBufferMaxSize: return "PortMidi: buffer cannot be made larger";
    }
    return "PortMidi: unknown error";
}

int Pm_HasHostError(PortMidiStream*) { return 0; }

void Pm_GetHostErrorText(char* msg, unsigned int len) {
    if (msg && len > 0) msg[0] = '\0';
}

// Refusals come in this order: the hold, a null stream (pmBadPtr), not initialised or a bad id or
// the wrong direction (pmInvalidDeviceId), a forced failure, and already open (pmInvalidDeviceId).
static PmError openStream(PortMidiStream** stream, PmDeviceID id, bool input) {
    hold(PM_STANDIN_OPEN);
    if (!stream) return pmBadPtr;
    Device* d = g_initialized ? deviceAt(id) : nullptr;
    if (!d || (input ? !d->info.input : !d->info.output)) return pmInvalidDeviceId;
    const int failure = d->failOpen;
    if (failure != 0) return static_cast<PmError>(failure);
    int closed = 0;
    // Succeeds only when opened was 0, so of two threads opening the same device at once, only one
    // gets the device.
    if (!d->opened.compare_exchange_strong(closed, 1)) return pmInvalidDeviceId;
    ++d->openCount;
    d->filter = -1;
    *stream = &d->stream;
    return pmNoError;
}

// The buffer size, time procedure and driver info arguments are accepted and ignored.
PmError Pm_OpenInput(PortMidiStream** stream, PmDeviceID id, void*, int32_t, PmTimeProcPtr, void*) {
    return openStream(stream, id, true);
}

PmError Pm_OpenOutput(PortMidiStream** stream, PmDeviceID id, void*, int32_t, PmTimeProcPtr, void*, int32_t) {
    return openStream(stream, id, false);
}

// The handle must be the device's own Stream and the device must be open, so a closed or foreign
// handle gives nullptr.
static Device* openDevice(PortMidiStream* stream) {
    if (!stream) return nullptr;
    Device* d = deviceAt(static_cast<Stream*>(stream)->device);
    return d && &d->stream == stream && d->opened.load() ? d : nullptr;
}

PmError Pm_SetFilter(PortMidiStream* stream, int32_t filters) {
    Device* d = openDevice(stream);
    if (!d) return pmBadPtr;
    d->filter = filters;
    return pmNoError;
}

// The mask is not stored; only the handle is checked.
PmError Pm_SetChannelMask(PortMidiStream* stream, int) { return openDevice(stream) ? pmNoError : pmBadPtr; }

PmError Pm_Close(PortMidiStream* stream) {
    hold(PM_STANDIN_CLOSE);
    Device* d = openDevice(stream);
    if (!d) return pmBadPtr;
    // This frees the device for the next open. Words still in the ring stay queued.
    d->opened = 0;
    ++d->closeCount;
    return pmNoError;
}

PmError Pm_Abort(PortMidiStream* stream) { return openDevice(stream) ? pmNoError : pmBadPtr; }

// The FIFO is drained first so that lines written to it show up in this poll.
PmError Pm_Poll(PortMidiStream* stream) {
    pumpFifo();
    Device* d = openDevice(stream);
    if (!d || !d->info.input) return pmBadPtr;
    // Output handles give pmBadPtr.
    return d->head.load(std::memory_order_acquire) != d->tail.load(std::memory_order_acquire) ? pmGotData
                                                                                              : pmNoData;
}

int Pm_Read(PortMidiStream* stream, PmEvent* buffer, int32_t length) {
    pumpFifo();
    Device* d = openDevice(stream);
    if (!d || !d->info.input || !buffer) return pmBadPtr;
    // Counts every call that passes the handle checks, including calls that then find another
    // reader busy.
    ++d->readCount;
    // Another reader at work: nothing for this one.
    if (d->reading.test_and_set(std::memory_order_acquire)) return 0;
    int count = 0;
    // Relaxed ordering suffices for head because only the flag holder stores it. Acquiring tail
    // pairs with push's release, so all words up to tail are visible.
    uint32_t head = d->head.load(std::memory_order_relaxed);
    const uint32_t tail = d->tail.load(std::memory_order_acquire);
    // Copies at most length words in queue order, so a length of 0 or less reads nothing. Every
    // timestamp is 0.
    while (count < length && head != tail) {
        buffer[count].message = static_cast<PmMessage>(d->ring[head]);
        buffer[count].timestamp = 0;
        ++count;
        head = (head + 1) & (kRingSize - 1);
    }
    // The release store hands the slots back to producers only after their words have been copied
    // out.
    d->head.store(head, std::memory_order_release);
    d->reading.clear(std::memory_order_release);
    return count;
}

// Writes on an open handle return success and send nothing.
PmError Pm_Write(PortMidiStream* stream, PmEvent*, int32_t) { return openDevice(stream) ? pmNoError : pmBadPtr; }

PmError Pm_WriteShort(PortMidiStream* stream, PmTimestamp, int32_t) {
    return openDevice(stream) ? pmNoError : pmBadPtr;
}

PmError Pm_WriteSysEx(PortMidiStream* stream, PmTimestamp, unsigned char*) {
    return openDevice(stream) ? pmNoError : pmBadPtr;
}

// Returns the lowest-id input, or pmNoDevice if there is none. Unlike Pm_CountDevices, it does not
// check g_initialized.
PmDeviceID Pm_GetDefaultInputDeviceID(void) {
    for (int i = 0; i < g_deviceCount.load(); ++i)
        if (g_devices[i].info.input) return i;
    return pmNoDevice;
}

PmDeviceID Pm_GetDefaultOutputDeviceID(void) {
    for (int i = 0; i < g_deviceCount.load(); ++i)
        if (g_devices[i].info.output) return i;
    return pmNoDevice;
}

} // extern "C"
