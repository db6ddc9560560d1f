// Sequential RIFF/WAVE writer: reserves the header on open, appends sample
// bytes and writes the real header over the reserved bytes on finalize.
// Every failed or short write is counted, logged and kept as an error; the
// header only ever describes bytes that really reached the file, and a
// write that would take the file past what 32-bit sizes describe is refused.
// updateHeader keeps a growing file readable: a process that ends without
// finalize leaves a header that describes the data written up to then.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "FileIdentity.h"
#include "VKRString.h"

namespace velkor {

enum WAVE_STRING : int32_t {
    WAVE_STRING_COPYRIGHT = 0, // "ICOP" in a "LIST"/"INFO" chunk
};

struct WaveMarker {
    int32_t position = 0; // in samples
    int32_t length = 0;   // in samples
    std::string label;
};

class WaveFileWriter {
public:
    // Largest file the 32-bit size fields describe (the RIFF size is the
    // file length - 8, the data size the length - the data offset).
    static constexpr uint64_t kMaxFileLength = 0x100000000ULL;
    static constexpr size_t kReservedHeaderBytes = 36;

    // Opens path ("wb") after the text-encoding conversion; null: no file.
    // Only a regular file is opened (or a new one made); a FIFO or a device
    // leaves the writer without a file, and the open never blocks.
    explicit WaveFileWriter(const char* path);
    // Writes into an open file it does not own; null: no file.
    explicit WaveFileWriter(FILE* file);
    // Opens path unconverted when it is not empty.
    explicit WaveFileWriter(const vkrstring& path);
    virtual ~WaveFileWriter();
    WaveFileWriter(const WaveFileWriter&) = delete;
    WaveFileWriter& operator=(const WaveFileWriter&) = delete;

    bool hasFile() const { return m_file != nullptr; }
    // True once any byte meant for the file did not reach it (a failed or
    // short write, or a write refused at the size limit).
    bool failed() const { return m_failed; }
    // The error number of the first failure (ENOENT: the file was removed
    // while written, EFBIG: the size limit); 0 without one.
    int error() const { return m_error; }
    uint64_t runningEnd() const { return m_runningEnd; }
    uint64_t dataBytes() const { return m_dataSizeOffset ? m_runningEnd - m_dataSizeOffset : 0; }

    // Lowers the largest file length accepted (never above kMaxFileLength).
    void setMaxFileLength(uint64_t bytes);

    // Fills the format block and writes "data" with a provisional size.
    // False without a file, when already set or when a write failed.
    bool setFormat(int32_t sampleRate, uint32_t channels, uint32_t bits, bool isFloat);
    // Changes the rate the header gives, as long as no data was written.
    bool setSampleRate(int32_t sampleRate);
    // Appends size bytes. False when not all of them reached the file, when
    // they would pass the size limit (nothing is written then), without a
    // format, or after an earlier failure (further data would misalign).
    bool writeData(const void* data, uint64_t size);
    // Appends frames of bits/8 bytes from left then right.
    bool writeInterleaved(const uint8_t* left, const uint8_t* right, uint64_t frames);
    // Writes the header with the sizes of the data written so far, without
    // moving the file position, so the file reads back up to here if the
    // process ends before finalize. False without data format, after a
    // failure (finalize then measures the file) or when the write failed.
    // A file no longer linked anywhere (removed, or its folder) is a failure.
    bool updateHeader();
    // Writes the real header. False when a header write failed or the file
    // could not be flushed; the header then still never claims more data
    // than the file holds.
    bool finalize();
    // Finalizes (when not done yet) and closes the file. False when the
    // file is not whole: a write, its header or the close itself failed
    // (failed() and error() then tell so); false without a file.
    bool close();

    // Closes the file without a header and removes it when this writer
    // made it (a file that was there before stays).
    void discard();

    // Optional chunks, between the reserved header and "data": before setFormat.
    bool writeChunk(int32_t id, int32_t size, const void* data);
    bool setSampleLoop(const uint8_t* samplerHeader36, const uint8_t* loop24);
    bool setSampleLoop(int32_t unityNote, int32_t loopStart, int32_t loopEnd);
    bool set_string(WAVE_STRING kind, const std::string& text);
    bool setMarkers(const std::vector<WaveMarker>& markers);

private:
    void openPath(const std::string& path);
    void reserveHeader();
    // Writes at the current position; false (and failed) on a short write.
    bool put(const void* bytes, size_t size, uint64_t* written = nullptr);
    bool put32(uint32_t value);
    bool canWriteChunk() const;
    // The kReservedHeaderBytes of RIFF, its size for a running end, WAVE
    // and the "fmt " chunk.
    void buildHeader(uint8_t* header, uint64_t runningEnd) const;

    FILE* m_file = nullptr;
    uint8_t m_ownsFile = 0;
    // The file this writer made, and where, to remove on discard.
    bool m_createdFile = false;
    std::string m_createdPath;
    FileIdentity m_made;
    // The "fmt " chunk body, little-endian.
    uint8_t m_format[16] = {};
    uint64_t m_runningEnd = 0;
    uint64_t m_dataSizeOffset = 0;
    uint8_t m_finalized = 0;
    bool m_failed = false;
    int m_error = 0;
    bool m_headerUpdateFailed = false;
    uint64_t m_maxFileLength = kMaxFileLength;
    std::string m_path;
};

} // namespace velkor
