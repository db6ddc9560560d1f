// What the streamer tests share: temp folders, a real log, WAV files read
// back, and a streamer that is always ended.
#pragma once

#include "AudioFile.h"
#include "IORequest.h"
#include "Log.h"
#include "Streamer.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace audiofiletest {

using testsupport::TempDir;

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline uint64_t fileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// Polls until done() holds or a generous time has passed.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline uint32_t le32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes.at(at + i));
    return value;
}

// The samples of a finalized 32-bit float file whose header agrees with
// its length; a failure message otherwise.
inline ::testing::AssertionResult readFloatWave(const std::string& path, uint32_t rate, uint16_t channels,
                                                std::vector<float>* samples) {
    const std::string file = readFile(path);
    if (file.size() < 44 || file.compare(0, 4, "RIFF") != 0 || file.compare(36, 4, "data") != 0)
        return ::testing::AssertionFailure() << path << ": no finalized header (" << file.size() << " bytes)";
    if (le32(file, 4) != file.size() - 8 || le32(file, 40) != file.size() - 44)
        return ::testing::AssertionFailure() << path << ": sizes " << le32(file, 4) << "/" << le32(file, 40)
                                             << " for " << file.size() << " bytes";
    if (le32(file, 20) != (3u | static_cast<uint32_t>(channels) << 16) || le32(file, 24) != rate)
        return ::testing::AssertionFailure() << path << ": not float " << channels << " channels at " << rate;
    samples->resize((file.size() - 44) / 4);
    if (!samples->empty()) std::memcpy(samples->data(), file.data() + 44, samples->size() * 4);
    return ::testing::AssertionSuccess();
}

// A recognisable signal: sample i of a recording.
inline float sampleAt(uint64_t i) {
    return static_cast<float>(i % 100003) * 1e-5f - 0.5f;
}

inline std::vector<float> block(uint64_t first, size_t n) {
    std::vector<float> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = sampleAt(first + i);
    return out;
}

inline ::testing::AssertionResult holdsSignal(const std::vector<float>& samples, uint64_t expected) {
    if (samples.size() != expected)
        return ::testing::AssertionFailure() << samples.size() << " samples, expected " << expected;
    for (uint64_t i = 0; i < expected; ++i)
        if (samples[i] != sampleAt(i)) return ::testing::AssertionFailure() << "sample " << i << " differs";
    return ::testing::AssertionSuccess();
}

// Ends the process-wide streamer and forgets it.
inline void endStreamer() {
    if (velkor::Streamer* streamer = velkor::Streamer::existing()) {
        int32_t done = 0;
        streamer->die(&done);
        EXPECT_EQ(done, 1);
    }
    velkor::Streamer::forget();
}

// A mono file that holds the streamer thread inside its first write until
// the test lets it go, so requests pile up behind it.
class GateFile : public velkor::AudioFile {
public:
    explicit GateFile(const std::string& path) : AudioFile(path, 0, 48000, 32, 1) {}
    void applyIORequest(velkor::IORequest* request) override {
        entered.set_value();
        release.get_future().wait();
        m_writer->writeData(request->buffer(), request->sampleCount() * 4);
    }
    void onClose() override {}
    void flush(bool) override {}
    std::promise<void> entered, release;
};

// A gate queued to the streamer; its thread is inside it on return.
inline GateFile* holdStreamer(const std::string& path) {
    auto* gate = new GateFile(path);
    velkor::Streamer::instance();
    const float sample = 0.25f;
    EXPECT_TRUE(velkor::Streamer::addToRequestQueue(velkor::IORequest::createWriteRequest(gate, &sample, 1)));
    gate->entered.get_future().wait();
    return gate;
}

// The messages of the log file's lines of one level, in order.
inline std::vector<std::string> logMessages(const std::string& path, char level = 'I') {
    std::vector<std::string> out;
    std::istringstream in(readFile(path));
    for (std::string line; std::getline(in, line);) {
        if (line.size() < 2 || line[0] != level || line[1] != ':') continue;
        // "L:cpu:thread:clock:message"
        size_t at = 1;
        for (int field = 0; field < 3 && at != std::string::npos; ++field) at = line.find(':', at + 1);
        if (at != std::string::npos) out.push_back(line.substr(at + 1));
    }
    return out;
}

} // namespace audiofiletest
