// PSPkick imports: the pattern text file as step patterns of one Jeskola Tracker
// per drum track, and a sound pack's drum samples into the wavetable.
#include "vn_edit.h"
#include "vn_errors.h"
#include "vn_import.h"
#include "vn_machine.h"
#include "vn_machines.h"
#include "vn_path.h"
#include "vn_pattern.h"
#include "vn_sequence.h"
#include "vn_song.h"
#include "vn_song_lock.h"
#include "vn_types.h"
#include "vn_utils.h"
#include "vn_wav.h"
#include "vn_wavetable.h"

#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace {

using vn_utils::intToHex;
using vn_utils::put;

// The note byte every hit plays.
constexpr std::int32_t HIT_NOTE = 0x51; // C-5
// Track parameter indices of the tracker's voice that a hit writes: note, wave and volume.
constexpr std::uint8_t NOTE_PARAM = 0;
constexpr std::uint8_t WAVE_PARAM = 1;
constexpr std::uint8_t VOLUME_PARAM = 2;
// Upper bound of a hit's volume: strength 3 gives 3 * 64 + 64 = 256, which std::min cuts to this.
constexpr std::int32_t MAX_VOLUME = 0xFE;
// As a count for copy it takes the rest of the line, because substr clamps the count to what is
// left.
constexpr std::int32_t TO_END = std::numeric_limits<std::int32_t>::max();

// The lines of a text file without their line ends (LF or CR LF); a last line
// end does not start another line. Reading past the last line gives "".
class TextLines {
public:
    // The whole file is read at once and split at each LF, and any CRs at a line's end are
    // dropped. "a\r\nb" gives "a" and "b", while "a\n" gives only "a", because the loop stops once
    // start passes the text.
    explicit TextLines(const std::string& fileName) {
        vn_utils::TfileReader file(fileName);
        std::string text(static_cast<std::size_t>(file.size()), '\0');
        file.read(reinterpret_cast<std::uint8_t*>(text.data()), text.size());
        // Remembered for read: only text that does not end in LF has a last line that may have
        // been cut.
        lastLineEnded_ = text.empty() || text.back() == '\n';
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            std::string line = text.substr(start, end - start);
            while (!line.empty() && line.back() == '\r')
                line.pop_back();
            lines_.push_back(std::move(line));
            start = end + 1;
        }
    }
    bool eof() const { return next_ >= lines_.size(); }
    // Past the end this returns "", which the callers' comparisons and strToInt then reject, so a
    // short file surfaces as a failed check with ENDED set.
    std::string read() {
        if (eof()) {
            ENDED = true;
            return {};
        }
        if (next_ + 1 == lines_.size() && !lastLineEnded_)
            ENDED = true;
        return lines_[next_++];
    }
    // True when every line still to be read is blank.
    bool onlyBlankLeft() const {
        for (std::size_t i = next_; i < lines_.size(); ++i)
            if (!isBlank(lines_[i]))
                return false;
        return true;
    }
    // Every character up to the space counts as blank, so tabs, CR and other control characters
    // do; 8-bit characters do not, because of the unsigned cast.
    static bool isBlank(std::string_view line) {
        for (char c : line)
            if (static_cast<unsigned char>(c) > ' ')
                return false;
        return true;
    }

    // A read came to the end of the file: past the last line, or into a last
    // line without a line end (which may have been cut).
    bool ENDED = false;

private:
    std::vector<std::string> lines_;
    std::size_t next_ = 0;
    bool lastLineEnded_ = true;
};

// count characters of s from the 1-based index, clamped to the text.
std::string copy(const std::string& s, std::int32_t index, std::int32_t count) {
    // Columns are 1-based: copy("patt 03", 6, 2) gives "03". An index past the text, or a count of
    // 0 or less, gives "".
    if (index < 1)
        index = 1;
    if (count <= 0 || static_cast<std::size_t>(index) > s.size())
        return {};
    return s.substr(static_cast<std::size_t>(index) - 1, static_cast<std::size_t>(count));
}

// A decimal integer: leading blanks, an optional sign and at least one digit,
// nothing after; anything else raises EConvertError.
std::int32_t strToInt(const std::string& s) {
    // Only spaces and tabs are skipped, and only in front. "", a lone sign or trailing blanks all
    // throw.
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    if (i == s.size())
        throw EConvertError("'" + s + "' is not a valid integer value");
    std::int64_t value = 0;
    for (; i < s.size(); ++i) {
        // Stopping once value exceeds INT32_MAX keeps value * 10 + 9 well inside int64. The exact
        // range is checked after the sign is applied, so "-2147483648" is accepted.
        if (s[i] < '0' || s[i] > '9' || value > std::numeric_limits<std::int32_t>::max())
            throw EConvertError("'" + s + "' is not a valid integer value");
        value = value * 10 + (s[i] - '0');
    }
    value = negative ? -value : value;
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        throw EConvertError("'" + s + "' is not a valid integer value");
    return static_cast<std::int32_t>(value);
}

bool startsWith(std::string_view s, std::string_view prefix) {
    // substr clamps at the end of s, so a line shorter than the prefix compares unequal.
    return s.substr(0, prefix.size()) == prefix;
}

// A sample path of a sound pack must stay inside the pack's drums folder.
bool insideFolder(std::string_view path) {
    // Rejects an empty path, a path starting at a root ('/' or '\\'), anything with a colon, and
    // any '..' segment between either separator. "kicks/../x.wav" fails, while "kicks/a..b.wav"
    // passes.
    if (path.empty() || path.front() == '/' || path.front() == '\\' ||
        path.find(':') != std::string_view::npos)
        return false;
    std::size_t start = 0;
    // The loop runs once more for the segment after a trailing separator: start then equals
    // path.size(), and the empty segment passes.
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = path.size();
        if (path.substr(start, end - start) == "..")
            return false;
        start = end + 1;
    }
    return true;
}

} // namespace

// Each block of the file is "patt nn", then a line that is not read, then a line with the step
// count in columns 10-11, then a line with the track count in columns 11-12, then one line per
// track, then "endpatt", then a skipped line. A block becomes one pattern per track, placed in
// each tracker's only sequence at the running tick, so blocks play one after another.
void Tvn_song::fromPSPkickPattern(const std::string& filName) {
    put(1, "PSPkick-pattern: loading patterndata.txt [" + filName + "]...");
    TextLines file(filName);
    // A negative id means no master was found, and then nothing is imported.
    const std::int32_t masterId = vn_import::findMaster(*this, "PSPkick-Master");
    if (masterId < 0)
        return;
    std::vector<Tvn_machine*> trackers;
    // Start tick of the current block in every sequence; after the last block it is the loop end.
    std::uint32_t tick = 0;
    // A fault met where the file ends is a block cut short: that is what is said.
    auto fault = [&](const std::string& message) {
        if (file.ENDED)
            vn_song::reportEndsEarly(filName);
        else
            put(66, message);
    };

    try {
        while (!file.eof()) {
            // Blank lines after the last block end the import normally instead of being read as a
            // block header.
            if (file.onlyBlankLeft())
                break;
            const std::string first = file.read();
            if (!startsWith(first, "patt")) {
                fault("PSPkick-pattern: File Format Error - patterndata.txt: expected [patt nn], got [" +
                      first + "]");
                return;
            }
            put(1, "PSPkick-pattern: Patterndata seems to be valid - parsing...");
            // Block number from columns 6-7. It only appears in messages; patterns are placed in
            // file order, not by this number.
            const std::int32_t number = strToInt(copy(first, 6, 2));
            file.read();
            const std::int32_t steps = strToInt(copy(file.read(), 10, 2));
            const std::int32_t tracks = strToInt(copy(file.read(), 11, 2));
            put(1, "PSPkick-pattern: pat #" + std::to_string(std::int64_t{number} - 1) +
                       ", steps=" + std::to_string(steps) + ", tracks=" + std::to_string(tracks));
            // The step count becomes the pattern's tick count and the event's length, narrowed
            // with a check to the 16-bit tick type.
            const auto ticks = vn_errors::checkedNarrow<std::uint16_t>(steps);

            for (std::int32_t t = 0; t < tracks; ++t) {
                // A tracker is created only when a block has more tracks than any block before. A
                // tracker missing from a later, smaller block gets no event there and stays silent
                // for that span.
                if (static_cast<std::size_t>(t) >= trackers.size()) {
                    put(1, "PSPkick-pattern: Adding Tracker (a=" + std::to_string(t) + ")...");
                    // Index the new machine will have, read before Add and used to connect it to
                    // the master.
                    const std::int32_t index = MACHINES->NUM;
                    Tvn_machine* tracker =
                        MACHINES->Add(MT_GENERATOR, BUZZGEARDIR + "\\Generators\\Jeskola Tracker");
                    if (!vn_import::machineLoaded(tracker))
                        return;
                    vn_import::connectToMaster(*this, masterId, index);
                    tracker->NAME = "PSP-Track " + intToHex(t, 2);
                    vn_edit::setNumVoices(*tracker, 1);
                    put(1, "PSPkick-pattern: Adding Tracker-Sequence...");
                    tracker->SEQUENCES->Add();
                    trackers.push_back(tracker);
                }
                Tvn_machine& tracker = *trackers[static_cast<std::size_t>(t)];
                put(1, "PSPkick-pattern: Adding track-pattern to sequence...");
                Tvn_patterns& patterns = *tracker.PATTERNS;
                // Index of the pattern about to be added, which the event refers to.
                const std::uint16_t patternNumber = patterns.NUM;
                Tvn_pattern& pattern = *patterns.Add("PSP-" + intToHex(patternNumber, 4), ticks);
                // The event spans tick to tick + ticks: a 16-step block starting at tick 32 plays
                // ticks 32 to 48.
                if (!tracker.SEQUENCES->ITEM[0]->EVENTS->Add(tick, tick + ticks, patternNumber)) {
                    // A sequence plays at most 255 patterns: what follows could not be heard.
                    patterns.Del(patternNumber);
                    put(66, "PSPkick-pattern: [" + tracker.NAME +
                                "] cannot play more than 255 patterns - pattern #" + std::to_string(number) +
                                " and later not loaded.");
                    return;
                }
                // One line per track. Step s sits in column 8 + 2 * s, so steps 0, 1 and 2 are
                // columns 8, 10 and 12.
                const std::string line = file.read();
                for (std::int32_t s = 0; s < steps; ++s) {
                    // A step past the end of the line gives "", and that or a non-digit character
                    // throws EConvertError. Strength 0 or 4 to 9 leaves the step empty.
                    const std::int32_t strength = strToInt(copy(line, 8 + 2 * s, 1));
                    if (strength < 1 || strength > 3)
                        continue;
                    pattern.SetValue(s, GROUP_VOICES, 0, NOTE_PARAM, HIT_NOTE);
                    // Track t plays wave t + 1, so track 0 uses wave 1.
                    pattern.SetValue(s, GROUP_VOICES, 0, WAVE_PARAM, t + 1);
                    // 128, 192 and 256, the last the loudest a volume byte holds.
                    pattern.SetValue(s, GROUP_VOICES, 0, VOLUME_PARAM,
                                     std::min(strength * 64 + 64, MAX_VOLUME));
                }
            }

            // After all track lines, the block must close with exactly "endpatt"; trailing spaces
            // fail the comparison.
            const std::string last = file.read();
            if (last != "endpatt") {
                fault("PSPkick-pattern: expected [endpatt], got [" + last + "]");
                return;
            }
            put(1, "PSPkick-pattern: End of pattern");
            tick += ticks;
            // The line after "endpatt" is skipped without a check.
            file.read();
        }
    } catch (const EConvertError&) {
        // A number that cannot be read where the file ends is reported as a file cut short; the
        // same error before the end goes to the caller.
        if (!file.ENDED)
            throw;
        vn_song::reportEndsEarly(filName);
        return;
    }

    {
        // Trackers and patterns added before an early return stay in the song, but the loop end is
        // set only after every block was read.
        const Tvn_songLock lock(*this);
        HOSTINFO.TICKLOOPEND = vn_errors::checkedNarrow<std::int32_t>(tick);
    }
    put(1, "PSPkick-pattern: loading patterndata.txt [" + filName + "]...OK");
    put(20, "PSPkick: loading of song.txt not yet supported");
}

// Each line "drumNN path" loads the sample at path, relative to folder, into wave NN + waveOffset;
// other lines are skipped. The drums folder is checked before any line is used.
void Tvn_song::fromPSPkickSoundPack(const std::string& filName, const std::string& folder,
                                    std::int32_t waveOffset) {
    put(1, "PSPkick-soundpack: loading soundpack [" + filName + "]...");
    TextLines file(filName);
    if (!vn_path::directoryExists(folder)) {
        put(66, "PSPkick-soundpack: Cannot find drums dir [" + folder + "] for file [" + filName + "]");
        return;
    }
    while (!file.eof()) {
        std::string line = file.read();
        // A "#drumNN" line loses its '#' and columns 8 to 13, and then reads as a drum line, so
        // these drums are loaded too.
        if (startsWith(line, "#drum"))
            line = copy(line, 2, 6) + copy(line, 14, TO_END);
        if (TextLines::isBlank(line) || startsWith(line, "#") || !startsWith(line, "drum"))
            continue;
        // Number from columns 5-6 and path from column 8 on: "drum03 kick/hard.wav" gives 3 and
        // "kick/hard.wav".
        const std::int32_t number = strToInt(copy(line, 5, 2));
        const std::string path = copy(line, 8, TO_END);
        if (path == "util/silence.wav") {
            put(1, "PSPkick-soundpack: skipping SILENCE");
        } else {
            // Computed in 64 bits so that a large offset cannot overflow before the range check;
            // drum 3 with offset 10 is wave 13.
            const std::int64_t wave = std::int64_t{number} + waveOffset;
            if (wave < WAVE_MIN || wave > WAVE_MAX) {
                put(66, "PSPkick-soundpack: drum #" + std::to_string(number) + " would be wave #" +
                            std::to_string(wave) + ", outside " + std::to_string(WAVE_MIN) + ".." +
                            std::to_string(WAVE_MAX) + " - [" + path + "] not loaded.");
                continue;
            }
            if (!insideFolder(path)) {
                put(66, "PSPkick-soundpack: sample [" + path + "] of drum #" + std::to_string(number) +
                            " is not inside the drums dir [" + folder + "] - not loaded.");
                continue;
            }
            // Forward slashes become backslashes so the path joins the folder with one kind of
            // separator.
            std::string relative = path;
            for (char& c : relative)
                if (c == '/')
                    c = '\\';
            const std::string fileName = folder + "\\" + relative;
            put(1, "PSPkick-soundpack: Loading file [" + fileName + "] into wavetable #" +
                       std::to_string(wave) + "...");
            WAVETABLE->fromWAV(fileName, static_cast<std::int32_t>(wave));
        }
        put(1, "PSPkick-soundpack: Sample loaded.");
    }
    put(1, "PSPkick-soundpack: loading soundpack [" + filName + "]...OK");
}
