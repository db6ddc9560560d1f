// The recorder. processAudio is rendering-thread code: it only clips,
// interleaves into the preallocated buffer and hands the samples, and at the
// end the file's close, to the streamer (no allocation, no lock, no file).
#include "StereoFileOutputModule.h"

#include "AudioFile.h"
#include "DSPInfo.h"
#include "Log.h"
#include "MessageBox.h"
#include "PlatformTools.h"
#include "Streamer.h"
#include "wave_writer.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace velkor {

namespace {

constexpr uint64_t kBytesPerFrame = 2 * sizeof(float);

// Clipped to [-1, 1] and interleaved; a NaN passes unchanged. Written so
// the compiler vectorizes it (no aliasing, min/max patterns).
void clipInterleave(const float* __restrict left, const float* __restrict right, float* __restrict out,
                    uint32_t frames) {
    for (size_t i = 0; i < frames; ++i) {
        const float l = left[i];
        const float r = right[i];
        const float lowL = l < -1.0f ? -1.0f : l;
        const float lowR = r < -1.0f ? -1.0f : r;
        out[2 * i] = l > 1.0f ? 1.0f : lowL;
        out[2 * i + 1] = r > 1.0f ? 1.0f : lowR;
    }
}

double rms(const float* samples, uint32_t frames) {
    double sum = 0.0;
    for (uint32_t i = 0; i < frames; ++i) {
        const double sample = samples[i];
        sum += sample * sample;
    }
    return frames ? std::sqrt(sum / frames) : 0.0;
}

// Until the close is done, or the streamer has taken longer than a stalled
// disk may. True when done.
bool waitForClose(const FileCloseOutcome& close) {
    return waitUntil([&close] { return close.closed.load(); }, StreamedAudioFileWrite::kDirectWaitMs);
}

std::string failureText(int error, const std::string& path) {
    const std::string reason = error == ENOENT ? "the file was removed"
                               : error         ? std::strerror(error)
                                               : "the disk did not take the samples";
    return "The recording stopped: the file could not be written (" + reason + "): " + path;
}

// Each failure has its line; together they have one box, which a second
// box shown at once would replace.
void tellFailures(const std::vector<std::string>& texts, bool quitting) {
    if (texts.empty()) return;
    std::string box;
    for (const std::string& text : texts) {
        logError(text);
        box += (box.empty() ? "" : "\n") + text;
    }
    if (quitting)
        showBoxAtQuit("File Recording", box);
    else
        showInfoBox(nullptr, "File Recording", box);
}

} // namespace

StereoFileOutputModule::StereoFileOutputModule()
    : Module(2, 0), m_maxFileLength(WaveFileWriter::kMaxFileLength) {}

StereoFileOutputModule::~StereoFileOutputModule() {
    // The graph goes away at shutdown without a stop: the recording ends
    // here and its file is finalized before this returns.
    m_recording.store(0, std::memory_order_seq_cst);
    StreamedAudioFileWrite* file = m_file.exchange(nullptr, std::memory_order_seq_cst);
    waitForBlockEnd();
    if (file) closeFile(file, true);
    // The program quits: what the closes still queued find is told too,
    // in boxes that stay after it.
    m_quitting = true;
    if (!waitUntil([this] { return !closesPending(); }, StreamedAudioFileWrite::kDirectWaitMs)) {
        // Left to the streamer, which tells a failure it finds; one done
        // meanwhile is told here.
        const auto leave = [](FileCloseOutcome& outcome, const std::string& path, bool tell) {
            logError("StereoFileOutputModule: the file is still being written at the end: ", path);
            std::function<void(int)> late;
            if (tell) late = [path](int error) { tellFailures({failureText(error, path)}, true); };
            return outcome.leave(std::move(late));
        };
        if (rendererCloseRunning() && leave(*m_fileClose, m_path, !m_failureNoted.load(std::memory_order_acquire)))
            m_closeQueuedByRenderer.store(false, std::memory_order_release);
        std::erase_if(m_queuedCloses, [&](const QueuedClose& queued) {
            return !queued.outcome->closed.load() && leave(*queued.outcome, queued.path, queued.tell);
        });
    }
    reportFailure();
    freeBuffer();
}

void StereoFileOutputModule::allocateBuffer() {
    const uint32_t frames = m_dspInfo ? m_dspInfo->blockSize() : DSPInfo::kDefaultBlockSize;
    m_interleave = alloc_1d<float>(2 * static_cast<size_t>(frames));
    m_interleaveFrames = m_interleave ? frames : 0;
}

void StereoFileOutputModule::freeBuffer() {
    freeMemory(m_interleave);
    m_interleave = nullptr;
    m_interleaveFrames = 0;
}

void StereoFileOutputModule::initialize() {
    freeBuffer();
    allocateBuffer();
    updateQuietLimit();
}

void StereoFileOutputModule::updateQuietLimit() {
    // Blocks per second.
    m_quietLimit = m_dspInfo && m_dspInfo->blockSize()
                       ? static_cast<int32_t>(m_dspInfo->sampleRate() / m_dspInfo->blockSize())
                       : 0;
}

void StereoFileOutputModule::setDSPInfo(DSPInfo* dspInfo) {
    Module::setDSPInfo(dspInfo);
    if (m_interleave) {
        freeBuffer();
        allocateBuffer();
    }
    updateQuietLimit();
    followSampleRate();
    // Audio is stopped: a file set up offline gets its streaming buffers
    // when the mode changes to real time.
    StreamedAudioFileWrite* file = m_file.load(std::memory_order_acquire);
    if (file && !(m_dspInfo && m_dspInfo->isOffline())) file->prepareStreaming();
}

void StereoFileOutputModule::followSampleRate() {
    closeEndedRecording();
    StreamedAudioFileWrite* file = m_file.load(std::memory_order_seq_cst);
    if (!file || !m_dspInfo) return;
    const uint32_t rate = m_dspInfo->sampleRateInt();
    if (file->sampleRate() == rate) return;
    if (m_framesRecorded.load(std::memory_order_relaxed) == 0 && file->setSampleRate(rate)) return;
    logError("StereoFileOutputModule::setDSPInfo the sample rate changed from ", file->sampleRate(), " Hz to ", rate,
             " Hz, the recording ends: ", file->path());
    endRecording();
}

void StereoFileOutputModule::setMaxFileLength(uint64_t bytes) {
    m_maxFileLength = std::min(bytes, WaveFileWriter::kMaxFileLength);
}

bool StereoFileOutputModule::setFile(const std::string& path, int sampleFormat, int unused, uint32_t bits) {
    closeEndedRecording();
    if (isRecording() || hasFile()) return false;
    // A close the rendering thread queued is done by now: what it found is
    // told before the next file's outcome replaces its own.
    reportFailure();
    // The old take's last samples and header would land in the new one.
    if (!waitForClosesOf(path)) {
        const std::string text = "The last recording's file is still being written: " + path;
        logError("StereoFileOutputModule::setFile ", text);
        showInfoBox(nullptr, "File Recording", text);
        return false;
    }
    Streamer::instance();
    const uint32_t rate = m_dspInfo ? m_dspInfo->sampleRateInt() : DSPInfo::kDefaultSampleRate;
    StreamedAudioFileWrite* file = nullptr;
    try {
        // The streaming buffers only for real time: offline writes go to the file.
        file = StreamedAudioFileWrite::create(path, sampleFormat, unused, rate, bits, 2,
                                              !(m_dspInfo && m_dspInfo->isOffline()));
    } catch (const AudioFileException& e) {
        showInfoBox(nullptr, "File Recording", e.what());
        return false;
    }
    m_path = path;
    m_fileId = fileIdentityOf(path);
    m_fileClose = std::make_shared<FileCloseOutcome>();
    file->reportCloseTo(m_fileClose);
    WaveFileWriter* writer = file->writer();
    writer->setMaxFileLength(m_maxFileLength);
    // The file is the data size field (4 bytes) past the running end long.
    const uint64_t header = writer->runningEnd() + 4;
    m_dataLimit = m_maxFileLength > header ? m_maxFileLength - header : 0;
    m_fileEnded.store(0, std::memory_order_release);
    m_framesRecorded.store(0, std::memory_order_relaxed);
    m_failureNoted.store(false, std::memory_order_release);
    m_file.store(file, std::memory_order_seq_cst);
    return true;
}

bool StereoFileOutputModule::startRecording() {
    closeEndedRecording();
    if (isRecording() || !hasFile()) return false;
    m_framesRecorded.store(0, std::memory_order_relaxed);
    m_fileEnded.store(0, std::memory_order_relaxed);
    m_quietBlocks = 0;
    m_recording.store(1, std::memory_order_seq_cst);
    return true;
}

bool StereoFileOutputModule::stopRecording() {
    if (closeEndedRecording()) return true;
    if (!isRecording()) return false;
    if (!hasFile()) {
        // The rendering thread is ending the recording: its block ends
        // first, then the streamer's close of the file (or, the queue full,
        // the file is closed from here).
        waitForBlockEnd();
        if (closeEndedRecording()) return true;
        if (m_fileClose) waitForClose(*m_fileClose);
        reportFailure();
        return false;
    }
    endRecording();
    return true;
}

void StereoFileOutputModule::endRecording() {
    m_recording.store(0, std::memory_order_seq_cst);
    StreamedAudioFileWrite* file = m_file.exchange(nullptr, std::memory_order_seq_cst);
    // A block that took the file before the exchange finishes with it first.
    waitForBlockEnd();
    if (file) closeFile(file, m_dspInfo && m_dspInfo->isOffline());
    m_fileEnded.store(0, std::memory_order_release);
    m_quietBlocks = 0;
    reportFailure();
}

bool StereoFileOutputModule::reportFailure() {
    // What the close the rendering thread queued found is the file's own.
    if (m_closeQueuedByRenderer.load(std::memory_order_acquire) && !rendererCloseRunning()) {
        m_closeQueuedByRenderer.store(false, std::memory_order_release);
        if (m_fileClose && m_fileClose->failed.load()) noteFailure(m_fileClose->error.load());
    }
    std::vector<std::string> texts;
    std::erase_if(m_queuedCloses, [&](const QueuedClose& queued) {
        if (!queued.outcome->closed.load()) return false;
        if (queued.tell && queued.outcome->failed.load())
            texts.push_back(failureText(queued.outcome->error.load(), queued.path));
        return true;
    });
    if (m_failurePending.exchange(false, std::memory_order_acq_rel))
        texts.push_back(failureText(m_failureError.load(std::memory_order_acquire), m_path));
    tellFailures(texts, m_quitting);
    return !texts.empty();
}

void StereoFileOutputModule::noteFailure(int error) {
    if (m_failureNoted.exchange(true, std::memory_order_acq_rel)) return;
    m_failureError.store(error, std::memory_order_release);
    m_failurePending.store(true, std::memory_order_release);
}

bool StereoFileOutputModule::closeEndedRecording() {
    reportFailure();
    if (!m_endedByRenderer.load(std::memory_order_acquire)) return false;
    StreamedAudioFileWrite* file = m_file.exchange(nullptr, std::memory_order_seq_cst);
    waitForBlockEnd();
    m_endedByRenderer.store(false, std::memory_order_release);
    if (file) closeFile(file, m_dspInfo && m_dspInfo->isOffline());
    return file != nullptr;
}

void StereoFileOutputModule::setFileEnded(bool ended) {
    m_fileEnded.store(ended ? 1 : 0, std::memory_order_release);
    m_quietBlocks = 0;
}

void StereoFileOutputModule::waitForBlockEnd() const {
    while (m_inBlock.load(std::memory_order_seq_cst)) sched_yield();
}

bool StereoFileOutputModule::isRecording() const {
    return m_recording.load(std::memory_order_acquire) != 0 || rendererCloseRunning();
}

bool StereoFileOutputModule::rendererCloseRunning() const {
    return m_closeQueuedByRenderer.load(std::memory_order_acquire) && m_fileClose && !m_fileClose->closed.load();
}

bool StereoFileOutputModule::closesPending() const {
    return rendererCloseRunning() || std::any_of(m_queuedCloses.begin(), m_queuedCloses.end(), [](const QueuedClose& q) {
               return !q.outcome->closed.load();
           });
}

bool StereoFileOutputModule::waitForClosesOf(const std::string& path) const {
    const FileIdentity id = fileIdentityOf(path);
    if (!id.known) return true;
    for (const QueuedClose& queued : m_queuedCloses)
        if (queued.file.sameFileAs(id) && !waitForClose(*queued.outcome)) return false;
    return true;
}

void StereoFileOutputModule::closeFile(StreamedAudioFileWrite* file, bool now) {
    // Read before a queued close may delete the file.
    int error = file->writeError();
    const bool failedBefore = file->writeFailed();
    std::string path = file->path();
    bool failed = Streamer::instance()->closeFile(file, now, &error) || failedBefore;
    // A close done by now (here: offline, or with the streamer's queue
    // full) has found what its header and the close itself did as well.
    // One still queued writes the last samples on the streamer: what it
    // finds is told later.
    const bool done = !m_fileClose || m_fileClose->closed.load();
    if (done && m_fileClose && m_fileClose->failed.load() && !failed) {
        error = m_fileClose->error.load();
        failed = true;
    }
    if (failed) noteFailure(error);
    if (!done)
        m_queuedCloses.push_back(
            {m_fileClose, std::move(path), m_fileId, !failed && !m_failureNoted.load(std::memory_order_acquire)});
}

void StereoFileOutputModule::endFromRenderer() {
    // Whoever takes the file closes it. The samples so far and the file's
    // close go to the streamer (lock-free), which finalizes the file at
    // once; a full queue leaves the close to the GTK thread. Either is
    // marked before the recording ends, so it reads as one until its file
    // is closed and a failure of the last write is known.
    if (StreamedAudioFileWrite* file = m_file.exchange(nullptr, std::memory_order_seq_cst)) {
        if (file->closeFromRenderer()) {
            m_closeQueuedByRenderer.store(true, std::memory_order_seq_cst);
        } else {
            m_file.store(file, std::memory_order_seq_cst);
            m_endedByRenderer.store(true, std::memory_order_seq_cst);
        }
    }
    m_quietBlocks = 0;
    m_fileEnded.store(0, std::memory_order_release);
    m_recording.store(0, std::memory_order_seq_cst);
}

void StereoFileOutputModule::processAudio(float** in, float**, uint32_t frames, bool) {
    if (!m_recording.load(std::memory_order_acquire)) return;
    // Announce the block before looking at the file: stop either sees the
    // block or the block sees the file gone.
    m_inBlock.store(true, std::memory_order_seq_cst);
    struct BlockEnd {
        std::atomic<bool>& flag;
        ~BlockEnd() { flag.store(false, std::memory_order_seq_cst); }
    } blockEnd{m_inBlock};

    if (!m_recording.load(std::memory_order_seq_cst)) return;
    StreamedAudioFileWrite* file = m_file.load(std::memory_order_seq_cst);
    if (!file || !in || !in[0] || !in[1] || !m_interleave) return;
    const bool offline = m_dspInfo && m_dspInfo->isOffline();

    // The streamer gave up on the file (the disk is full): what reached the
    // disk is kept, and the recording ends.
    if (!offline && file->writeFailed()) {
        logError("StereoFileOutputModule::processAudio the file could not be written, recording stopped: ",
                 file->path());
        noteFailure(file->writeError());
        endFromRenderer();
        return;
    }

    if (offline && m_fileEnded.load(std::memory_order_acquire)) {
        const bool quiet = rms(in[0], frames) <= m_quietThreshold && rms(in[1], frames) <= m_quietThreshold;
        m_quietBlocks = quiet ? m_quietBlocks + 1 : 0;
        if (m_quietBlocks == m_quietLimit) {
            endFromRenderer();
            return;
        }
    }

    // The WAV size fields stop the recording before its data passes them.
    const uint64_t recorded = m_framesRecorded.load(std::memory_order_relaxed);
    const uint64_t fitting = (m_dataLimit / kBytesPerFrame) > recorded ? m_dataLimit / kBytesPerFrame - recorded : 0;
    const uint32_t kept = static_cast<uint32_t>(std::min<uint64_t>(frames, fitting));

    bool failed = false;
    for (uint32_t done = 0; done < kept && !failed;) {
        const uint32_t n = std::min(kept - done, m_interleaveFrames);
        clipInterleave(in[0] + done, in[1] + done, m_interleave, n);
        m_framesRecorded.fetch_add(n, std::memory_order_relaxed);
        // Offline a refused write (a failed one, a stalled disk) ends the
        // recording. In real time a dropped buffer is counted by the file.
        if (!file->write(m_interleave, 2ull * n, offline) && offline) failed = true;
        done += n;
    }

    if (kept < frames) {
        logError("StereoFileOutputModule::processAudio the recording reached the WAV size limit and was stopped: ",
                 file->path());
        endFromRenderer();
    } else if (failed) {
        logError("StereoFileOutputModule::processAudio the file refused the samples, recording stopped: ",
                 file->path());
        noteFailure(file->writeError());
        endFromRenderer();
    }
}

} // namespace velkor
