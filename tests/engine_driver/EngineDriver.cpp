// engine_driver: drives the standalone back end through engineManagerOpcode
// without a window, one script step a line (from a file or standard input),
// one output line per call. A test tool; runs on its main thread only.
//
//   OP [i1 [i2 [i3 [f]]]] [: TEXT]   one call; OP is a VE_ENGINE_* name or a number
//   sleep MS                         a pause
//   wait OP VALUE TIMEOUT_MS         repeats OP every 10 ms until it writes VALUE
//   # comment                        skipped, as blank lines are
//
// What ptr and out are comes from the operation (OperationTable.cpp): TEXT
// for a path (VE_ENGINE_APP_ARGUMENTS_SET: its blank-separated words;
// VE_ENGINE_INSTRUMENT_CHUNK_LOAD: its hex digits as bytes), null without
// ": TEXT"; a zeroed variable for a written value; a zeroed array of i1
// records for a list (null when i1 <= 0); null otherwise. A code outside the
// table gets null pointers.
//
// Output per call: "OP RESULT" (OP by name when it has one), then "out=N"
// when a count was passed, then "value=V", text="..." (bytes outside printable
// ASCII as \xNN) or "hex=..." (the records written, or the state block) for
// what the operation wrote. Exit status 0 when every step ran, 2 for a
// malformed line or a failed wait, which end the run; a back end still up at
// the end is shut down (and that call printed).
// engine_driver --help prints this and the table's operations.
// Standard output carries the driver's lines only: what the back end itself
// prints there goes to standard error.
// SIGINT, SIGTERM or SIGHUP ends the step under way (a sleep, a wait, a read
// of the script) and the run: the back end is shut down, which finalizes
// what it recorded, and the driver exits with 128 + the signal's number. A
// second one ends it at once. A signal ignored when the driver starts (as
// nohup does with SIGHUP) stays ignored.
#include "EngineManager.h"
#include "OperationTable.h"
#include "Step.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace enginedriver {
namespace {

// The signal that ends the run; 0 while none came.
volatile sig_atomic_t g_signal = 0;

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The ending signals this driver catches (not those ignored at start).
sigset_t g_caught;

extern "C" void onSignal(int number) {
    g_signal = number;
    for (int ending : kEndingSignals)
        if (sigismember(&g_caught, ending) == 1) std::signal(ending, SIG_DFL);
}

const char* signalName(int number) {
    switch (number) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
    }
}

sigset_t endingSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int ending : kEndingSignals) sigaddset(&set, ending);
    return set;
}

// No SA_RESTART: a read of the script that waits returns. Taken on this
// thread even when the driver was started with them held back.
void catchSignals() {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigemptyset(&g_caught);
    for (int ending : kEndingSignals) {
        struct sigaction inherited {};
        if (sigaction(ending, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
        sigaddset(&g_caught, ending);
        sigaction(ending, &action, nullptr);
    }
    const sigset_t set = endingSignals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// The ending signals held back on this thread for a scope. Engine calls run so:
// the threads they start inherit the mask, and only this thread takes the
// signals, between calls.
class SignalsHeld {
public:
    explicit SignalsHeld(bool hold) : m_held(hold) {
        if (!m_held) return;
        const sigset_t set = endingSignals();
        pthread_sigmask(SIG_BLOCK, &set, &m_previous);
    }
    ~SignalsHeld() {
        if (m_held) pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    bool m_held;
    sigset_t m_previous{};
};

// Sleeps up to ms milliseconds, less when a signal came.
void pause(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!g_signal) {
        const auto left = end - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(10)));
    }
}

constexpr size_t kTextOutSize = 256;

std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return out + "\"";
}

std::string hex(const uint8_t* bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0xF];
    }
    return out;
}

std::vector<uint8_t> unhex(const std::string& text) {
    std::vector<uint8_t> out;
    auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<uint8_t>(nibble(text[i]) << 4 | nibble(text[i + 1])));
    return out;
}

std::vector<std::string> splitWords(const std::string& text) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        const size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

std::string join(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

// One call made: its output line and, for a value, the value written.
struct Call {
    std::string line;
    double value = 0.0;
};

Call call(const Step& step) {
    const Operation* op = step.op;
    const PtrKind kind = op ? op->ptr : PtrKind::None;

    std::string text = step.text;
    std::vector<std::string> words;
    std::vector<uint8_t> bytes;
    std::vector<char> textOut(kTextOutSize, 0);
    std::vector<std::pair<int, int>> pairs;
    std::vector<uint8_t> records;
    int32_t intValue = 0;
    uint8_t byteValue = 0;
    float floatValue = 0.0f;
    double doubleValue = 0.0;
    void* block = nullptr;
    unsigned count = 0;

    void* ptr = nullptr;
    switch (kind) {
    case PtrKind::None: break;
    case PtrKind::Text: ptr = step.hasText ? text.data() : nullptr; break;
    case PtrKind::Words:
        words = splitWords(step.text);
        ptr = step.hasText ? &words : nullptr;
        break;
    case PtrKind::Bytes:
        bytes = unhex(step.text);
        ptr = step.hasText ? bytes.data() : nullptr;
        break;
    case PtrKind::TextOut: ptr = textOut.data(); break;
    case PtrKind::WordsOut: ptr = &words; break;
    case PtrKind::PairsOut: ptr = &pairs; break;
    case PtrKind::IntOut: ptr = &intValue; break;
    case PtrKind::ByteOut: ptr = &byteValue; break;
    case PtrKind::FloatOut: ptr = &floatValue; break;
    case PtrKind::DoubleOut: ptr = &doubleValue; break;
    case PtrKind::Records:
        if (step.i1 > 0) {
            records.assign(static_cast<size_t>(step.i1) * op->recordSize, 0);
            ptr = records.data();
        }
        break;
    case PtrKind::BlockOut: ptr = &block; break;
    }
    unsigned* out = op && op->out ? &count : nullptr;

    const int result = engineManagerOpcode(step.code, ptr, out, step.i1, step.i2, step.i3, step.f);

    Call done;
    done.line = step.label() + " " + std::to_string(result);
    if (out) done.line += " out=" + std::to_string(count);
    char buf[64];
    switch (kind) {
    case PtrKind::IntOut:
        done.value = intValue;
        done.line += " value=" + std::to_string(intValue);
        break;
    case PtrKind::ByteOut:
        done.value = byteValue;
        done.line += " value=" + std::to_string(static_cast<unsigned>(byteValue));
        break;
    case PtrKind::FloatOut:
        done.value = floatValue;
        std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(floatValue));
        done.line += std::string(" value=") + buf;
        break;
    case PtrKind::DoubleOut:
        done.value = doubleValue;
        std::snprintf(buf, sizeof buf, "%.17g", doubleValue);
        done.line += std::string(" value=") + buf;
        break;
    case PtrKind::TextOut:
        done.line += " text=" + quoted(std::string(textOut.data(), strnlen(textOut.data(), textOut.size())));
        break;
    case PtrKind::WordsOut: done.line += " text=" + quoted(join(words)); break;
    case PtrKind::PairsOut: {
        std::vector<std::string> items;
        for (const auto& p : pairs) items.push_back(std::to_string(p.first) + ":" + std::to_string(p.second));
        done.line += " text=" + quoted(join(items));
        break;
    }
    case PtrKind::Records:
        if (ptr) {
            const size_t n = std::min<size_t>(count, static_cast<size_t>(step.i1));
            done.line += " hex=" + hex(records.data(), n * op->recordSize);
        }
        break;
    case PtrKind::BlockOut:
        if (result == 0 && block) done.line += " hex=" + hex(static_cast<const uint8_t*>(block), count);
        break;
    default: break;
    }
    return done;
}

// The driver's own output, apart from the back end's standard output.
FILE* g_lines = stdout;

void print(const std::string& line) {
    std::fputs(line.c_str(), g_lines);
    std::fputc('\n', g_lines);
    std::fflush(g_lines);
}

// Moves standard output to a descriptor of the driver's own and points
// descriptor 1 at standard error.
void separateOutput() {
    std::fflush(stdout);
    const int own = dup(STDOUT_FILENO);
    if (own < 0) return;
    FILE* lines = fdopen(own, "w");
    if (!lines) {
        close(own);
        return;
    }
    if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        std::fclose(lines);
        return;
    }
    g_lines = lines;
}

class Driver {
public:
    // Runs the steps of a stream; the exit status.
    int run(std::istream& in) {
        std::string line;
        int number = 0;
        int status = 0;
        while (status == 0 && !g_signal && std::getline(in, line)) {
            ++number;
            Step step;
            std::string error;
            switch (parseLine(line, &step, &error)) {
            case ParseResult::Skip: break;
            case ParseResult::Malformed:
                std::fprintf(stderr, "engine_driver: line %d: %s: %s\n", number, error.c_str(), line.c_str());
                status = 2;
                break;
            case ParseResult::Step:
                if (!runStep(step)) {
                    std::fprintf(stderr, "engine_driver: line %d: %s did not write %g within %d ms\n", number,
                                 step.label().c_str(), step.value, step.milliseconds);
                    status = 2;
                }
                break;
            }
        }
        if (g_signal)
            std::fprintf(stderr, "engine_driver: %s, ending the run\n", signalName(g_signal));
        if (m_backendUp) {
            Step shutdown;
            shutdown.code = VE_ENGINE_SHUTDOWN;
            shutdown.op = findByCode(VE_ENGINE_SHUTDOWN);
            print(makeCall(shutdown).line);
        }
        return status;
    }

private:
    bool runStep(const Step& step) {
        switch (step.kind) {
        case Step::Kind::Sleep: pause(step.milliseconds); return true;
        case Step::Kind::Wait: return wait(step);
        case Step::Kind::Call: print(makeCall(step).line); return true;
        }
        return true;
    }

    Call makeCall(const Step& step) {
        Call done;
        {
            // After a signal, a second one may end even a call that hangs.
            SignalsHeld held(!g_signal);
            done = call(step);
        }
        if (step.code == VE_ENGINE_INITIALIZE) m_backendUp = true;
        if (step.code == VE_ENGINE_SHUTDOWN) m_backendUp = false;
        return done;
    }

    bool wait(const Step& step) {
        Step bare;
        bare.code = step.code;
        bare.op = step.op;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(step.milliseconds);
        for (;;) {
            const Call done = makeCall(bare);
            if (done.value == step.value) {
                print(done.line);
                return true;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                print(done.line);
                return false;
            }
            pause(10);
            // A signal ends the wait; the run ends after it.
            if (g_signal) return true;
        }
    }

    bool m_backendUp = false;
};

// What an operation's text or written value is, for the help.
const char* ptrHint(PtrKind kind) {
    switch (kind) {
    case PtrKind::Text: return ": PATH";
    case PtrKind::Words: return ": WORDS";
    case PtrKind::Bytes: return ": HEX";
    case PtrKind::TextOut: return "-> text";
    case PtrKind::WordsOut: return "-> words";
    case PtrKind::PairsOut: return "-> pairs";
    case PtrKind::IntOut:
    case PtrKind::ByteOut:
    case PtrKind::FloatOut:
    case PtrKind::DoubleOut: return "-> value";
    case PtrKind::Records: return "i1 records -> hex";
    case PtrKind::BlockOut: return "-> hex";
    case PtrKind::None: break;
    }
    return "";
}

void printHelp() {
    std::printf(
        "usage: engine_driver [SCRIPT]   (standard input without SCRIPT)\n"
        "       engine_driver --help\n"
        "\n"
        "One step a line:\n"
        "  OP [i1 [i2 [i3 [f]]]] [: TEXT]   one call; OP is a name below or its number\n"
        "  sleep MS                         a pause\n"
        "  wait OP VALUE TIMEOUT_MS         repeats OP every 10 ms until it writes VALUE\n"
        "  # comment                        skipped, as blank lines are\n"
        "A relative PATH is taken from the driver's working folder.\n"
        "Each call prints \"OP RESULT\" and what it wrote. Exit status 0 when every step ran,\n"
        "2 for a malformed line or a failed wait.\n"
        "\n"
        "Operations (number, name, what TEXT is or what is written):\n");
    for (const Operation& op : allOperations()) {
        const char* hint = ptrHint(op.ptr);
        std::printf("  %4d %s%s%s\n", op.code, op.name, *hint ? " " : "", hint);
    }
}

} // namespace
} // namespace enginedriver

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        enginedriver::printHelp();
        return 0;
    }
    if (argc > 2) {
        std::fprintf(stderr, "usage: engine_driver [SCRIPT] (engine_driver --help lists the operations)\n");
        return 2;
    }
    enginedriver::separateOutput();
    enginedriver::catchSignals();
    enginedriver::Driver driver;
    int status = 0;
    if (argc == 2) {
        std::error_code error;
        std::ifstream script;
        if (!std::filesystem::is_directory(argv[1], error)) script.open(argv[1]);
        if (!script.is_open()) {
            std::fprintf(stderr, "engine_driver: can't read %s\n", argv[1]);
            return 2;
        }
        status = driver.run(script);
    } else {
        status = driver.run(std::cin);
    }
    // As a shell reports a program the signal ended.
    if (enginedriver::g_signal) return 128 + enginedriver::g_signal;
    return status;
}
