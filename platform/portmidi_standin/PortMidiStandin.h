/* Test control of the stand-in PortMidi (libportmidi_standin): its devices,
 * the messages waiting on its inputs, the failures it answers and what was
 * done with its streams. Device ids are the PortMidi ids, in the order the
 * devices were added. Every call may come from any thread except where told. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PM_STANDIN_MAX_DEVICES 64
/* Messages one input holds before further pushes are refused. */
#define PM_STANDIN_RING_CAPACITY 8191

/* The calls pmStandinHold can park. */
#define PM_STANDIN_OPEN 0
#define PM_STANDIN_CLOSE 1
#define PM_STANDIN_TERMINATE 2

/* Forgets every device, message, failure, hold and count, and leaves
 * PortMidi uninitialised. Only while no other thread uses the library. */
void pmStandinReset(void);

/* Adds a device; its id, or -1 when the table is full. */
int pmStandinAddDevice(const char* name, int isInput);

/* Queues one message word on an input device (status | data1 << 8 |
 * data2 << 16 for a short message); 0 when the id is no input or its queue
 * is full. */
int pmStandinPushWord(int id, uint32_t word);
int pmStandinPushShort(int id, int status, int data1, int data2);
/* Packs bytes four to a word, first byte lowest, as PortMidi delivers
 * SysEx; the number of words queued. */
int pmStandinPushSysEx(int id, const unsigned char* bytes, int length);
/* Words waiting on the device. */
int pmStandinPending(int id);

/* Pm_Initialize answers code (0: succeeds again). */
void pmStandinFailInitialize(int code);
/* Opens of that id answer code (0: succeed again). */
void pmStandinFailOpen(int id, int code);

/* Streams of the device open now (0 or 1: a device opens once at a time). */
int pmStandinOpenStreams(int id);
/* Successful opens and closes of the device so far. */
int pmStandinOpenCount(int id);
int pmStandinCloseCount(int id);
/* Pm_Read calls on the device's stream so far. */
int pmStandinReadCount(int id);
/* The filter last set on the device's stream since it opened; -1 when none. */
int pmStandinFilter(int id);

int pmStandinInitializeCount(void);
int pmStandinTerminateCount(void);
int pmStandinInitialized(void);

/* While on, every call of that kind (PM_STANDIN_OPEN: Pm_OpenInput and
 * Pm_OpenOutput; PM_STANDIN_CLOSE: Pm_Close; PM_STANDIN_TERMINATE:
 * Pm_Terminate) parks until it is turned off. */
void pmStandinHold(int call, int on);
/* Calls of that kind parked now. */
int pmStandinParked(int call);

#ifdef __cplusplus
}
#endif
