// The transport: the only writer of the song's host-info record besides the
// render loop. The access rule for the record: every field is read and written
// with relaxed atomic access (loadRelaxed/storeRelaxed), by the driver's thread
// and the GUI alike; a change that reads fields to compute others, or steps the
// song, holds the song's lock for the whole change, so the render loop never
// adds to a position or tempo that is being replaced. No Qt.
#pragma once

#include <cstdint>

class Tvn_song;

namespace vn_transport {

// ---- Flags --------------------------------------------------------------------------

// Playing and rendering on.
void play(Tvn_song& song);
void setPlaying(Tvn_song& song, bool playing);
// Flips the playing flag; returns the new state.
bool togglePlaying(Tvn_song& song);
// The render flag (off: the driver renders silence; the panic button).
void setRender(Tvn_song& song, bool render);
// Flips the recording flag; returns the new state.
bool toggleRecording(Tvn_song& song);
// 0 off, 1 sine clicks, 2 spoken samples.
void setMetronome(Tvn_song& song, std::uint8_t metronome);
// Rendering and playing on, from tick 0, in one step.
void rewindAndPlay(Tvn_song& song);

// ---- Position -----------------------------------------------------------------------

// Steps the song to tick, held to 0 and up.
void gotoTick(Tvn_song& song, std::int64_t tick);
// Steps the song to tick with POSINTICK := posInTick (0 when the target lies
// before the start, which is held to 0).
void seek(Tvn_song& song, std::int64_t tick, std::int64_t posInTick);
// Moves the position inside the tick back by frames, not before its start.
void delay(Tvn_song& song, std::int32_t frames);
// Moves the position inside the tick on by frames; a step across the end of the
// tick goes to the next tick and the rest of the step is dropped.
void skip(Tvn_song& song, std::int32_t frames);
// Jumps by ticks keeping the position inside the tick; false (nothing moves)
// when the target lies before tick 0.
bool jump(Tvn_song& song, std::int64_t ticks);
// Sets the current tick a measure on (or back; not before tick 0, and the
// first measure stays) without stepping the machines.
void stepMeasure(Tvn_song& song, bool forward);
// Moves the song by the frames of milliseconds (negative: back), across
// ticks; the log of when each point became audible is cleared (its stamps no
// longer match). False when samples per tick is below 1 (nothing moves).
bool shiftByMilliseconds(Tvn_song& song, std::int64_t milliseconds);
// Re-starts on the measure grid: from the audible position (the realtime-tick
// log, taken as now when nothing rendered within the last second) to the
// nearest measure start, two buffers ahead; playing and rendering on. False
// when the grid gives no measure or samples per tick is below 1 (reported at
// level 66, nothing moves).
bool startOnMeasureGrid(Tvn_song& song);

// ---- Loop ---------------------------------------------------------------------------

// Sets the loop; values are held to 0..2^31-1.
void setLoop(Tvn_song& song, std::int64_t begin, std::int64_t end);

// ---- Tempo and grid -----------------------------------------------------------------

// The speed fields of the main window.
struct Tvn_speed {
    std::int32_t ticksPerRow = 0;
    std::int32_t rowsPerBeat = 0;
    std::int32_t beatsPerMeasure = 0;
    std::int32_t beatsPerMin = 0;
};
// Which fields were refused; `song` holds the values the song now has.
struct Tvn_speedResult {
    bool ticksPerRow = false;
    bool rowsPerBeat = false;
    bool beatsPerMeasure = false;
    bool beatsPerMin = false;
    Tvn_speed song;
};

// Writes each field that lies in its open range (ticks per row, rows per beat
// and beats per measure 0 < v < 64, tempo 16 < v < 512) and recomputes the
// host info. When updateHostInfo refuses, the grid and tempo that played stay
// and the changed tempo fields are reported refused.
Tvn_speedResult setSpeed(Tvn_song& song, const Tvn_speed& wanted);
// Sets the tempo (updateHostInfo holds it to 16..512); false when refused, and
// the tempo that played stays.
bool setTempo(Tvn_song& song, std::int32_t beatsPerMin);
// The tempo moved by delta, the sum held to 0..65536 first.
bool changeTempo(Tvn_song& song, std::int32_t delta);
// Recomputes the host info from the tempo and grid (Tvn_song::updateHostInfo).
bool updateHostInfo(Tvn_song& song);
// The driver's buffer size, and the host info recomputed.
void setBufferSize(Tvn_song& song, std::uint16_t frames);

} // namespace vn_transport
