// The recorder: streams the graph's stereo output, clipped to [-1, 1], into
// a 32-bit float WAV file. setFile, startRecording, stopRecording and the
// destructor run on the GTK main thread; processAudio runs on the rendering
// thread and never allocates, never waits and never touches the file: the
// samples go to the disk streamer (offline in larger buffers), and a
// recording the rendering thread ends has its close queued to the streamer,
// which finalizes the file. Such a recording reads as one until then.
//
// The file changes hands without a lock: stopRecording takes it out of an
// atomic slot and then waits until a block that may still hold it has
// ended, so it is right whether or not the caller holds the graph lock and
// whether or not a rendering thread runs. Exactly one party closes a file.
#pragma once

#include "FileIdentity.h"
#include "Module.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velkor {

class StreamedAudioFileWrite;
struct FileCloseOutcome;

class StereoFileOutputModule : public Module {
public:
    StereoFileOutputModule();
    // Stops a running recording and finalizes its file; waits for the
    // closes still queued (as long as a stalled disk may take) and tells a
    // failure found by any of them (reportFailure); one not done by then is
    // left to the streamer, which tells its failure once done.
    ~StereoFileOutputModule() override;

    void initialize() override;
    // Only while audio is stopped. A file that holds no samples yet takes
    // the new sample rate; a recording holding samples at another rate ends
    // there, its file finalized.
    void setDSPInfo(DSPInfo* dspInfo) override;
    void processAudio(float** in, float** out, uint32_t frames, bool accumulate) override;

    // unused is passed on to the file. False while recording, while a file
    // is set, or when the file cannot be created (an info box tells why).
    // A path naming a file whose queued close the streamer has not done yet
    // waits for that close first (false when it is not done in time).
    bool setFile(const std::string& path, int sampleFormat, int unused, uint32_t bits);
    // Named apart from the module's start and stop, which the graph calls
    // around audio and which leave a recording alone.
    bool startRecording();
    bool stopRecording();
    // Also while the streamer closes a file the rendering thread ended.
    bool isRecording() const;
    bool hasFile() const { return m_file.load(std::memory_order_acquire) != nullptr; }

    // The graph manager marks the end of the MIDI file in offline mode.
    bool isFileEnded() const { return m_fileEnded.load(std::memory_order_acquire) != 0; }
    void setFileEnded(bool ended);

    uint64_t framesRecorded() const { return m_framesRecorded.load(std::memory_order_relaxed); }
    int32_t quietBlocks() const { return m_quietBlocks; }
    int32_t quietLimit() const { return m_quietLimit; }

    // Largest file accepted (at most the WAV limit); applies to files set
    // afterwards. The recording stops before its data would pass it.
    void setMaxFileLength(uint64_t bytes);

    // GTK main thread: closes the file of a recording the rendering thread
    // ended but could not hand to the streamer (its queue was full), and
    // tells of a recording a failed write ended (reportFailure).
    // setFile, startRecording, stopRecording and the destructor call it
    // first; an idle tick may call it too. True when a file was closed.
    bool closeEndedRecording();
    // GTK main thread: once for a recording that a failed write ended (a
    // full disk, the file removed; also the last write, made by the close):
    // an error line and the "File Recording" box name the file and the
    // reason (one box for the failures found together). True when one was
    // told.
    bool reportFailure();

private:
    void allocateBuffer();
    void freeBuffer();
    void updateQuietLimit();
    // Until no block holds the file any longer.
    void waitForBlockEnd() const;
    // GTK main thread: ends the recording and closes its file.
    void endRecording();
    // GTK main thread, audio stopped: the file's rate follows the settings.
    void followSampleRate();
    // Hands the file to the streamer: queued, or closed at once. A failed
    // write of the file (closed at once: its last writes too) is noted.
    void closeFile(StreamedAudioFileWrite* file, bool now);
    // Any thread: keeps why the file failed (the writer's error number, 0
    // for samples the disk did not take in time), for reportFailure.
    void noteFailure(int error);
    // Rendering thread: ends the recording and queues its file's close to
    // the streamer (left for the GTK main thread only when the queue is full).
    void endFromRenderer();
    // GTK main thread: the streamer is closing a file the rendering thread
    // ended.
    bool rendererCloseRunning() const;
    // GTK main thread: a close queued to the streamer is not done yet.
    bool closesPending() const;
    // GTK main thread: until every close queued of a file path names
    // (another name of it too) is done; false when one is not done in time.
    bool waitForClosesOf(const std::string& path) const;

    std::atomic<StreamedAudioFileWrite*> m_file{nullptr};
    float* m_interleave = nullptr;
    uint32_t m_interleaveFrames = 0;
    std::atomic<uint8_t> m_recording{0};
    std::atomic<uint64_t> m_framesRecorded{0};
    std::atomic<uint8_t> m_fileEnded{0};
    double m_quietThreshold = 0.1;
    int32_t m_quietBlocks = 0;
    int32_t m_quietLimit = 0;

    // A block is running and may hold the file.
    std::atomic<bool> m_inBlock{false};
    // The rendering thread ended the recording; the file awaits its close.
    std::atomic<bool> m_endedByRenderer{false};
    // The rendering thread queued the close of the file set last, whose
    // outcome is m_fileClose; cleared once that outcome is taken.
    std::atomic<bool> m_closeQueuedByRenderer{false};
    // A failed write ended the recording; the writer's error number.
    std::atomic<bool> m_failurePending{false};
    std::atomic<int> m_failureError{0};
    // The file set last has had its failure noted: it is told once, however
    // many of its writes and closes fail.
    std::atomic<bool> m_failureNoted{false};
    // The outcome of the close of the file set last, whoever closes it.
    std::shared_ptr<FileCloseOutcome> m_fileClose;
    // The closes queued to the streamer by the GTK main thread and not yet
    // taken in by reportFailure: a failure found there is told as a failed
    // write, unless the file's failure was noted already.
    struct QueuedClose {
        std::shared_ptr<FileCloseOutcome> outcome;
        std::string path;
        FileIdentity file;
        bool tell = false;
    };
    std::vector<QueuedClose> m_queuedCloses;
    // The path of the file set last and the file it named (GTK main thread).
    std::string m_path;
    FileIdentity m_fileId;
    uint64_t m_maxFileLength;
    // The module goes away (the program quits): failures are told in boxes
    // that stay after the program.
    bool m_quitting = false;
    // Data bytes the current file may still take in all.
    uint64_t m_dataLimit = 0;
};

} // namespace velkor
