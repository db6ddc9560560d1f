// Vmds_midifile_reader: turns portsmf's parser callbacks into MIDIFile events.
// Lives on the stack for one read, on the GTK thread.
//
// Meta events 0x20 (channel prefix) and 0x21 (port prefix) are reported as
// "metamisc data ignored", as any other unhandled meta event. Of each kind of
// ignored content, the first few lines of a read are written, then one line
// with the count of the rest.
#include "MIDIFile.h"
#include "MIDIFileByteStream.h"
#include "PortsmfReader.h"

#include "Log.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace velkor {

class Vmds_midifile_reader : public Midifile_reader {
public:
    Vmds_midifile_reader(MIDIFile* file, std::FILE* stream) : m_target(file), m_file(stream) {}
    ~Vmds_midifile_reader() { Midifile_reader::finalize(); }
    Vmds_midifile_reader(const Vmds_midifile_reader&) = delete;
    Vmds_midifile_reader& operator=(const Vmds_midifile_reader&) = delete;

    enum class Outcome { Read, NotMIDI, Refused };

    // Reads the whole stream into file. Read when the stream began as a MIDI
    // file (a header and at least one track) and stayed within the bounds;
    // what was read before a later parse error stays.
    static Outcome read(MIDIFile* file, std::FILE* stream) {
        Vmds_midifile_reader reader(file, stream);
        return reader.run();
    }

    // Not used: reads another stream into another file, deleting the previous one.
    Outcome readInto(MIDIFile* file, std::FILE* stream) {
        delete m_target;
        m_target = file;
        m_file = stream;
        m_track = 0;
        return run();
    }

    // Not used: the current time in beats, and the division.
    double currentBeat(int32_t* division) const {
        if (division) *division = m_division;
        return m_division > 0 ? static_cast<double>(Mf_currtime) / m_division : 0.0;
    }

protected:
    void* Mf_malloc(size_t size) override { return std::malloc(size); }
    void Mf_free(void* obj, size_t) override { std::free(obj); }
    void Mf_starttrack() override {
        if (m_priming) return;
        if (m_bytes->continuesTrack()) {
            Mf_currtime = m_trackTime;
            return;
        }
        m_sawTrack = true;
        ++m_target->m_trackChunks;
    }
    void Mf_endtrack() override {
        if (m_priming) return;
        if (m_bytes->trackGoesOn()) m_trackTime = Mf_currtime;
        else ++m_track;
    }
    int Mf_getc() override {
        if (m_priming) return m_primeAt < sizeof(kPrimer) ? kPrimer[m_primeAt++] : EOF;
        if (m_abort) return EOF;
        const int c = m_bytes->next();
        if (c == EOF && m_bytes->unreadableLength()) {
            report(Ignored::Stop, "message length of more than 9 bytes: rest of the file not read");
            m_abort = true;
        } else if (c == EOF && m_bytes->stopped()) {
            refuse("load stopped: a quit signal came");
        }
        return c;
    }
    void Mf_chanprefix(int) override { report(Ignored::Metamisc, "metamisc data ignored"); }
    void Mf_portprefix(int) override { report(Ignored::Metamisc, "metamisc data ignored"); }
    void Mf_eot() override {
        double beat;
        if (!storing(beat)) return;
        m_target->trackAt(m_track).endTime = beat;
    }
    void Mf_error(char* text) override {
        // Once a read is refused, the parser's own complaint about the cut
        // stream says nothing new.
        if (m_priming || m_abort) return;
        logError("MIDIfile reader error: ", text ? text : "");
    }
    void Mf_header(int format, int, int division) override {
        // The stream's headers of the parts of a track come after the file's.
        if (m_priming || m_sawHeader) return;
        m_sawHeader = true;
        const int ntrks = m_bytes->trackCount();
        if (format == 0) {
            m_target->m_trackCount = 1;
        } else if (format == 1) {
            m_target->m_trackCount = ntrks;
        } else {
            report(Ignored::Stop, "file format " + std::to_string(format) + " not implemented");
            m_target->m_trackCount = ntrks;
        }
        if (division == 0 || (division & 0x8000) != 0) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(division) & 0xFFFFu);
            refuse(std::string("division 0x") + hex + " not supported: ticks per quarter note must be 1 to 32767");
            return;
        }
        m_division = division;
    }
    void Mf_on(int chan, int key, int velocity) override {
        if (velocity == 0) {
            Mf_off(chan, key, 0);
            return;
        }
        note(chan, key, velocity, true);
    }
    void Mf_off(int chan, int key, int velocity) override { note(chan, key, velocity, false); }
    void Mf_pressure(int chan, int key, int pressure) override { simple(chan, 0xA0, key, pressure); }
    void Mf_controller(int chan, int number, int value) override { simple(chan, 0xB0, number, value); }
    void Mf_pitchbend(int chan, int first, int second) override { simple(chan, 0xE0, first, second); }
    void Mf_program(int chan, int program) override { simple(chan, 0xC0, program, 0); }
    void Mf_chanpressure(int chan, int pressure) override { simple(chan, 0xD0, pressure, 0); }
    void Mf_sysex(int, unsigned char*) override { report(Ignored::Sysex, "sysex message ignored - not implemented"); }
    void Mf_arbitrary(int, unsigned char*) override { report(Ignored::Arbitrary, "arbitrary data ignored"); }
    void Mf_metamisc(int, int, unsigned char*) override { report(Ignored::Metamisc, "metamisc data ignored"); }
    void Mf_seqnum(int) override { report(Ignored::Seqnum, "seqnum data ignored"); }
    void Mf_smpte(int, int, int, int, int) override { report(Ignored::Smpte, "SMPTE data ignored"); }
    void Mf_timesig(int numerator, int power, int, int) override {
        double beat;
        if (!storing(beat)) return;
        if (numerator < 1 || power < 0 || power > 6) {
            if (counted(Ignored::TimeSignature))
                report(Ignored::Stop, "time signature " + std::to_string(numerator) + "/2^" + std::to_string(power) +
                                          " ignored");
            return;
        }
        m_target->addTimeSignature(beat, numerator, 1 << (power & 31));
    }
    void Mf_tempo(int microseconds) override {
        double beat;
        if (microseconds <= 0 || !storing(beat)) return;
        m_target->setTempo(beat, 60000000.0 / microseconds);
    }
    void Mf_keysig(int, int) override {}
    void Mf_sqspecific(int, unsigned char*) override { report(Ignored::SqSpecific, "sq specific data ignored"); }
    void Mf_text(int, int, unsigned char*) override {}

private:
    // A meta event shorter than its type needs is read from the parser's
    // message buffer, which is null until the first message of some length.
    // A first pass over this tiny file gives that buffer five zero bytes.
    static constexpr unsigned char kPrimer[] = {
        'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96,
        'M', 'T', 'r', 'k', 0, 0, 0, 9, 0, 0xFF, 0x7F, 5, 0, 0, 0, 0, 0};

    // Kinds of ignored content whose lines are counted; Stop: lines written
    // once or a few times per read, never counted.
    enum class Ignored { Sysex, Arbitrary, Metamisc, Seqnum, Smpte, SqSpecific, TimeSignature, Stop };
    static constexpr size_t kCountedKinds = static_cast<size_t>(Ignored::Stop);
    static constexpr int64_t kLinesPerKind = 5;
    static constexpr std::array<std::string_view, kCountedKinds> kKindNames = {
        "sysex message ignored - not implemented", "arbitrary data ignored", "metamisc data ignored",
        "seqnum data ignored", "SMPTE data ignored", "sq specific data ignored", "time signature ignored"};

    Outcome run() {
        m_priming = true;
        m_primeAt = 0;
        midifile();
        m_priming = false;
        m_sawHeader = m_sawTrack = m_abort = m_refused = false;
        m_stored = 0;
        m_division = 0;
        m_ignored.fill(0);
        m_bytes = std::make_unique<MIDIFileByteStream>(m_file);
        midifile();
        // The parser reads one track chunk a run; the stream tells when another follows.
        while (!midifile_error && !m_abort && m_bytes->anotherChunk()) midifile();
        for (size_t kind = 0; kind < kCountedKinds; ++kind) {
            if (m_ignored[kind] <= kLinesPerKind) continue;
            // Also after a refusal, which silences the error callback.
            logError("MIDIfile reader error: ", kKindNames[kind], ": ", m_ignored[kind] - kLinesPerKind,
                     " more not logged");
        }
        if (m_refused) return Outcome::Refused;
        return m_sawHeader && m_sawTrack ? Outcome::Read : Outcome::NotMIDI;
    }

    // Counts one more of kind; true while its lines are still written.
    bool counted(Ignored kind) {
        if (m_priming) return false;
        if (kind == Ignored::Stop) return true;
        return ++m_ignored[static_cast<size_t>(kind)] <= kLinesPerKind;
    }

    // Writes through the error callback, which does not stop the parser.
    void report(Ignored kind, std::string_view text) {
        if (!counted(kind)) return;
        std::string copy(text);
        Mf_error(copy.data());
    }

    // Logs why and stops the parser: the rest of the stream reads as its end.
    void refuse(const std::string& text) {
        report(Ignored::Stop, text);
        m_refused = true;
        m_abort = true;
    }

    // The current beat, when an event arriving now is to be stored: not while
    // priming, after a refusal or for a fragment cut by a parse error.
    bool storing(double& beat) {
        if (m_priming || m_abort || midifile_error || m_division <= 0) return false;
        beat = static_cast<double>(Mf_currtime) / m_division;
        if (!(beat >= 0.0 && beat <= MIDIFile::kMaxLengthBeats)) {
            refuse("event at tick " + std::to_string(Mf_currtime) + " is outside 0 to " +
                   std::to_string(static_cast<long>(MIDIFile::kMaxLengthBeats)) + " beats: file too long");
            return false;
        }
        if (++m_stored > MIDIFile::kMaxEvents) {
            refuse("more than " + std::to_string(MIDIFile::kMaxEvents) + " events: file too long");
            return false;
        }
        return true;
    }

    void note(int chan, int key, int velocity, bool on) {
        double beat;
        if (!storing(beat)) return;
        const double v = static_cast<float>(velocity) * (1.0f / 127.0f);
        m_target->trackAt(m_track).addEvent(m_target->newEvent<Vmds_note>(chan, key, v, beat, on), beat);
    }

    void simple(int chan, uint8_t status, int data1, int data2) {
        double beat;
        if (!storing(beat)) return;
        m_target->trackAt(m_track).addEvent(m_target->newEvent<Vmds_simple>(chan, status, data1, data2), beat);
    }

    MIDIFile* m_target;
    std::FILE* m_file;
    std::unique_ptr<MIDIFileByteStream> m_bytes;
    std::array<int64_t, kCountedKinds> m_ignored{};
    int32_t m_division = 0;
    int32_t m_track = 0;
    long m_trackTime = 0; // the parser's time at the end of a track's part
    int64_t m_stored = 0;

    bool m_priming = false;
    size_t m_primeAt = 0;
    bool m_sawHeader = false;
    bool m_sawTrack = false;
    bool m_abort = false;
    bool m_refused = false;
};

namespace {
// The bytes from the stream's position to its end; 0 when it cannot seek.
int64_t bytesLeft(std::FILE* stream) {
    const off_t at = ftello(stream);
    if (at < 0 || fseeko(stream, 0, SEEK_END) != 0) return 0;
    const off_t end = ftello(stream);
    if (fseeko(stream, at, SEEK_SET) != 0) return 0;
    return end > at ? end - at : 0;
}
} // namespace

bool MIDIFile::load(std::FILE* file) {
    if (!file) return false;
    m_arena.reserve(arenaBytesFor(bytesLeft(file)));
    switch (Vmds_midifile_reader::read(this, file)) {
    case Vmds_midifile_reader::Outcome::Read: return withinBounds();
    case Vmds_midifile_reader::Outcome::NotMIDI: logError("not a MIDI file: ", m_path); return false;
    case Vmds_midifile_reader::Outcome::Refused: return false;
    }
    return false;
}

} // namespace velkor
