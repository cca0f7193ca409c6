// The readers fromFile dispatches to, each in the unit of its format.
#include "vn_machines.h"
#include "vn_song.h"
#include "vn_utils.h"

namespace {

// Each reader only forwards to the song's member for that format, so the table can hold plain
// function pointers.
void readBMX(Tvn_song& song, const std::string& filName) {
    song.fromBMX(filName);
}
void readXM(Tvn_song& song, const std::string& filName) {
    song.fromXM(filName);
}
void readMID(Tvn_song& song, const std::string& filName) {
    song.fromMID(filName);
}
void readPSPkickSoundPack(Tvn_song& song, const std::string& filName, const std::string& folder,
                          std::int32_t waveOffset) {
    song.fromPSPkickSoundPack(filName, folder, waveOffset);
}
void readPSPkickPattern(Tvn_song& song, const std::string& filName) {
    song.fromPSPkickPattern(filName);
}
void readVantle(Tvn_song& song, const std::string& filName) {
    song.fromVantleFile(filName);
}

} // namespace

// Initialised in the field order of tvn_songReaders: BMX, XM, MID, sound pack, pattern, Vantle.
const tvn_songReaders vn_song::defaultReaders{
    readBMX, readXM, readMID, readPSPkickSoundPack, readPSPkickPattern, readVantle};

namespace vn_song {

void notBuiltYet(const char* reader, const std::string& filName) {
    vn_utils::put(66, std::string("Tvn_song.") + reader + ": reading this format is not built yet [" +
                          filName + "]");
}

namespace {

// The report open on this thread.
thread_local TloadReport* openReport = nullptr;

} // namespace

// With no report open on this thread the message is put at level 66 at once; with one it becomes a
// detail line, and only the first such text is kept for finish.
void reportEndsEarly(const std::string& filName) {
    std::string text = "[" + filName + "] ends early: the song is incomplete";
    if (!openReport) {
        vn_utils::put(66, text);
        return;
    }
    vn_utils::put(vn_utils::HeldMessages::DETAIL_LEVEL, text);
    if (!openReport->endsEarly_)
        openReport->endsEarly_ = std::move(text);
}

// Counts the machines first so finish can tell whether any were added, opens the missing-machine
// list and becomes the thread's open report; outer_ keeps the report it covers, so reports nest.
TloadReport::TloadReport(Tvn_song& song, const std::string& filName)
    : song_(song), filName_(filName), machinesBefore_(song.MACHINES->NUM), outer_(openReport) {
    song_.missingMachines.emplace();
    held_.emplace();
    openReport = this;
}

// Restores outer_ only if finish has not already done so; the missing-machine list is closed
// either way.
TloadReport::~TloadReport() {
    if (openReport == this)
        openReport = outer_;
    song_.missingMachines.reset();
}

// The text is logged as a detail at once and kept as the message finish puts.
void TloadReport::stoppedBy(std::string text) {
    vn_utils::put(vn_utils::HeldMessages::DETAIL_LEVEL, text);
    exception_ = std::move(text);
}

// Picks one message by priority: ends early (level 66), else the exception (99), else missing
// machines with any faults appended, else the faults alone at their held level; with nothing to
// tell it puts nothing and returns true.
bool TloadReport::finish() {
    openReport = outer_;
    const std::size_t faults = held_->count();
    const std::uint8_t faultLevel = held_->level();
    const std::vector<std::string> first = held_->first();
    held_.reset();
    const std::optional<std::string> missingText = song_.missingMachinesText(filName_);

    // The faults without the file's name, and whether their one text names it.
    std::string faultText;
    bool namesTheFile = false;
    // Example: a single fault that already contains "[song.bmx]" is shown as it is; three faults
    // read "3 faults while loading; the first: " and the kept first texts joined by "; ".
    if (faults == 1) {
        faultText = first.front();
        namesTheFile = faultText.find("[" + filName_ + "]") != std::string::npos;
    } else if (faults > 1) {
        faultText = std::to_string(faults) + " faults while loading; the first: ";
        for (std::size_t i = 0; i < first.size(); ++i)
            faultText += (i > 0 ? "; " : "") + first[i];
    }

    std::uint8_t level = 66;
    std::string text;
    if (endsEarly_ || exception_) {
        // The load stopped: that is what the user is told; the log has the rest.
        text = endsEarly_ ? *endsEarly_ : *exception_;
        level = endsEarly_ ? 66 : 99;
        if (missingText)
            vn_utils::put(vn_utils::HeldMessages::DETAIL_LEVEL, *missingText);
    } else if (missingText) {
        text = *missingText + (faults > 0 ? "; " + faultText : "");
    } else if (faults > 0) {
        text = namesTheFile ? faultText : "[" + filName_ + "]: " + faultText;
        level = faultLevel;
    } else {
        return true;
    }
    vn_utils::put(level, text);
    // A load that reported something but added at least one machine still counts as read.
    return song_.MACHINES->NUM > machinesBefore_;
}

} // namespace vn_song
