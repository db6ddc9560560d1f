// Random call sequences through engineManagerOpcode, decoded from bytes: the
// private folders and environment of a run, the decoder, and the checks that
// a shut-down leaves no thread and no file behind. Main thread only; shared
// by the libFuzzer target and the engine manager's seeded test.
#pragma once

#include "EngineManager.h"
#include "EngineOpcodes.h"
#include "OperationTable.h"
#include "Threads.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace entryfuzz {

// Folders of one process: HOME and TMPDIR (checked after each shut-down) and
// a folder for the files the calls read and write (emptied after each run),
// and that folder as seen from the working folder, for relative names.
struct Folders {
    std::string root, home, tmp, files, relativeFiles;
};

inline void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A format 0 MIDI file of one note.
inline std::string smallMidiFile() {
    const unsigned char bytes[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96,
                                   'M', 'T', 'r', 'k', 0, 0, 0, 12, 0, 0x90, 60, 100, 96, 0x80, 60, 0,
                                   0, 0xFF, 0x2F, 0};
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// Makes the folders under a new temporary root, points HOME, TMPDIR and the
// audio servers at them (ALSA: a stereo PCM over the null PCM, not the bare
// null PCM, whose 128 channels make probes ask for 4 GiB; JACK and
// PulseAudio: none running). The working folder stays: relative paths the
// caller was given (a fuzzer's corpus and artifacts) keep their meaning.
inline Folders prepare() {
    std::string base = std::filesystem::temp_directory_path().string() + "/orbitone-entry-XXXXXX";
    std::vector<char> name(base.begin(), base.end());
    name.push_back('\0');
    Folders f;
    f.root = mkdtemp(name.data()) ? name.data() : "";
    f.home = f.root + "/home";
    f.tmp = f.root + "/tmp";
    f.files = f.root + "/files";
    for (const std::string* d : {&f.home, &f.tmp, &f.files}) mkdir(d->c_str(), 0755);
    writeText(f.home + "/.asoundrc",
              "pcm.fz_stereo { type multi; slaves.a.pcm \"null\"; slaves.a.channels 2;"
              " bindings.0 { slave a; channel 0 } bindings.1 { slave a; channel 1 } }\n");
    writeText(f.files + "/song.mid", smallMidiFile());
    writeText(f.files + "/broken.mid", "MThd\0\0\0\6garbage");
    setenv("HOME", f.home.c_str(), 1);
    setenv("TMPDIR", f.tmp.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", f.tmp.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (f.home + "/.config").c_str(), 1);
    setenv("JACK_DEFAULT_SERVER", ("orbitone-entry-none-" + std::to_string(getpid())).c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    setenv("PULSE_SERVER", ("unix:" + f.tmp + "/no-pulse").c_str(), 1);
    unsetenv("ALSA_CONFIG_PATH");
    std::error_code ec;
    f.relativeFiles = std::filesystem::relative(f.files, std::filesystem::current_path(ec), ec).string();
    if (f.relativeFiles.empty()) f.relativeFiles = f.files;
    return f;
}

// Every path under a folder, relative to it.
inline std::set<std::string> tree(const std::string& folder) {
    std::set<std::string> paths;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        paths.insert(std::filesystem::relative(it->path(), folder, ec).string());
    return paths;
}

// What HOME and TMPDIR hold, the log files themselves left out (the log
// rotation keeps an unclean log next to the new one).
inline std::set<std::string> leftovers(const Folders& f) {
    std::set<std::string> paths;
    for (const std::string& p : tree(f.home))
        if (p.size() < 4 || p.compare(p.size() - 4, 4, ".log") != 0) paths.insert("home/" + p);
    for (const std::string& p : tree(f.tmp)) paths.insert("tmp/" + p);
    return paths;
}

// Empties the files folder but for the inputs prepare() wrote.
inline void clearOutputs(const Folders& f) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(f.files, ec)) {
        const std::string name = entry.path().filename().string();
        if (name != "song.mid" && name != "broken.mid") std::filesystem::remove_all(entry.path(), ec);
    }
}

using testsupport::threadCount;

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool empty() const { return m_size == 0; }
    uint8_t byte() {
        if (!m_size) return 0;
        --m_size;
        return *m_data++;
    }
    int32_t int32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
        return static_cast<int32_t>(v);
    }

private:
    const uint8_t* m_data;
    size_t m_size;
};

// Every handled code but VE_ENGINE_INSTRUMENT_ADD (without a registered
// engine the engine host ends the process, by design), and some unhandled.
inline const std::vector<int>& codes() {
    static const std::vector<int> list = [] {
        std::vector<int> c;
        for (int code = 250; code < 600; ++code)
            if (enginedriver::findByCode(code) && code != VE_ENGINE_INSTRUMENT_ADD) c.push_back(code);
        c.push_back(-1);
        c.push_back(0);
        c.push_back(334);
        return c;
    }();
    return list;
}

constexpr int kMaxRecords = 512;
constexpr int kMaxChunk = 4096;
constexpr size_t kMaxOperations = 32;
// A device whose stream never starts costs a start its 5 s wait.
constexpr int kMaxAudioStarts = 2;

// One run: VE_ENGINE_INITIALIZE (unless the first byte says not to), up to
// kMaxOperations decoded calls, VE_ENGINE_SHUTDOWN.
class Sequence {
public:
    Sequence(const Folders& folders, const uint8_t* data, size_t size) : m_f(folders), m_in(data, size) {}

    void run() {
        if (m_in.byte() % 8 != 0) engineManagerOpcode(VE_ENGINE_INITIALIZE, nullptr, nullptr, 0, 0, 0, 0.0f);
        for (size_t n = 0; n < kMaxOperations && !m_in.empty(); ++n) step();
        engineManagerOpcode(VE_ENGINE_SHUTDOWN, nullptr, nullptr, 0, 0, 0, 0.0f);
    }

private:
    int pickInt() {
        static const int kValues[] = {44100, 48000, 96000, 22050, 8000, 16, 64, 128, 256, 512, 1024, 4096, 8192};
        switch (m_in.byte() % 9) {
        case 0: return 0;
        case 1: return 1;
        case 2: return -1;
        case 3: return m_in.byte() % 8;
        case 4: return m_ids.empty() ? 2 : m_ids[m_in.byte() % m_ids.size()];
        case 5: return INT_MAX;
        case 6: return INT_MIN;
        case 7: return kValues[m_in.byte() % std::size(kValues)];
        default: return m_in.int32();
        }
    }

    std::string pickText() {
        switch (m_in.byte() % 10) {
        case 0: return "";
        case 1: return m_f.files + "/song.mid";
        case 2: return m_f.files + "/broken.mid";
        case 3: return m_f.files + "/missing/folder/take.wav";
        case 4: return m_f.files + "/take.wav";
        case 5: return m_f.files + "/" + std::string(300, 'n') + ".wav";
        case 6: return std::string(70000, 'x');
        case 7: return m_f.files;
        case 8: return m_f.relativeFiles + "/take.wav";
        default: {
            // Random bytes as a name in the files folder.
            std::string name;
            const size_t length = m_in.byte() % 24;
            for (size_t i = 0; i < length; ++i) {
                char c = static_cast<char>(m_in.byte());
                name += (c == '\0' || c == '/') ? '_' : c;
            }
            return m_f.files + "/" + name;
        }
        }
    }

    void step() {
        int code = codes()[m_in.byte() % codes().size()];
        if (code == VE_ENGINE_AUDIO_START && ++m_starts > kMaxAudioStarts) code = VE_ENGINE_AUDIO_ISPLAYING;
        const uint8_t flags = m_in.byte();
        const bool nullPtr = (flags & 3) == 0;
        const bool nullOut = (flags & 12) == 0;
        int i1 = pickInt(), i2 = pickInt(), i3 = pickInt();
        const float f = (flags & 16) ? static_cast<float>(m_in.int32()) / 65536.0f : 0.0f;
        unsigned out = (flags & 32) ? static_cast<unsigned>(m_in.int32()) : 0u;
        const enginedriver::Operation* op = enginedriver::findByCode(code);
        const enginedriver::PtrKind kind = op ? op->ptr : enginedriver::PtrKind::None;

        // The pointed-at storage, of the size the operation's row needs.
        std::string text;
        std::vector<std::string> words;
        std::vector<std::pair<int, int>> pairs;
        std::vector<unsigned char> bytes;
        int32_t intValue = 0;
        unsigned char byteValue = 0;
        float floatValue = 0;
        double doubleValue = 0;
        void* block = nullptr;
        void* ptr = nullptr;
        using enginedriver::PtrKind;
        switch (kind) {
        case PtrKind::None: ptr = nullPtr ? nullptr : &intValue; break;
        case PtrKind::Text:
            text = pickText();
            ptr = nullPtr ? nullptr : text.data();
            break;
        case PtrKind::Words:
            for (int n = m_in.byte() % 4; n > 0; --n) words.push_back(pickText());
            ptr = nullPtr ? nullptr : &words;
            break;
        case PtrKind::Bytes:
            // i3 is the block's length.
            if (i3 > kMaxChunk) i3 = m_in.byte() % kMaxChunk;
            bytes.resize(static_cast<size_t>(std::max(i3, 1)));
            for (unsigned char& b : bytes) b = m_in.byte();
            ptr = nullPtr ? nullptr : bytes.data();
            break;
        case PtrKind::TextOut:
            bytes.assign(64, 0);
            ptr = nullPtr ? nullptr : bytes.data();
            break;
        case PtrKind::WordsOut:
            words = {"old"};
            ptr = nullPtr ? nullptr : &words;
            break;
        case PtrKind::PairsOut:
            pairs = {{7, 7}};
            ptr = nullPtr ? nullptr : &pairs;
            break;
        case PtrKind::IntOut: ptr = nullPtr ? nullptr : &intValue; break;
        case PtrKind::ByteOut: ptr = nullPtr ? nullptr : &byteValue; break;
        case PtrKind::FloatOut: ptr = nullPtr ? nullptr : &floatValue; break;
        case PtrKind::DoubleOut: ptr = nullPtr ? nullptr : &doubleValue; break;
        case PtrKind::Records:
            // i1 is the capacity; a buffer only for one that fits in memory.
            if (!nullPtr && i1 <= kMaxRecords) {
                bytes.assign(static_cast<size_t>(std::max(i1, 1)) * op->recordSize, 0);
                ptr = bytes.data();
            }
            break;
        case PtrKind::BlockOut: ptr = nullPtr ? nullptr : &block; break;
        }
        const int result = engineManagerOpcode(code, ptr, nullOut ? nullptr : &out, i1, i2, i3, f);
        // Device ids listed become candidates for later integers.
        if (result == 0 && ptr && kind == PtrKind::Records && (code == VE_ENGINE_AUDIODEVICE_LIST ||
                                                                 code == VE_ENGINE_MIDIDEVICE_LIST)) {
            const size_t listed = nullOut ? 0 : std::min<size_t>(out, static_cast<size_t>(std::max(i1, 0)));
            for (size_t j = 0; j < listed && m_ids.size() < 64; ++j) {
                int32_t id = 0;
                std::memcpy(&id, bytes.data() + j * op->recordSize, sizeof id);
                m_ids.push_back(id);
            }
        }
    }

    const Folders& m_f;
    Reader m_in;
    std::vector<int> m_ids;
    int m_starts = 0;
};

inline void runSequence(const Folders& folders, const uint8_t* data, size_t size) {
    Sequence(folders, data, size).run();
    clearOutputs(folders);
}

} // namespace entryfuzz
