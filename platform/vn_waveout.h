// The waveOut protocol over ALSA: open (format query, then open with a thread
// callback), prepare-header, write, reset and close, with their result codes and
// completion messages posted to the callback thread's message queue
// (vn_thread).
//
// Device numbers: 0 is the system's default output, 1 to n are the ALSA
// playback devices in the order `aplay -l` lists them (opened through the plug
// layer, which converts rates and formats). WAVE_MAPPER means 0. Where the
// default output cannot be opened because the machine has no sound card,
// device 0 is the null device: it plays silently at real-time pace.
// $VANTLE_AUDIO_DEVICE replaces what device 0 opens: "null" for the null
// device, any other text is an ALSA device name ("hw:1,0", "pulse", ...).
//
// A device reads a buffer's samples when it starts playing it, not when the
// buffer is written to it; buffers play in the order they are written. A
// buffer counts as done once the device has read all of it. The loop flags are
// accepted; every buffer plays once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vn_waveout {

using MMRESULT = std::uint32_t;
struct WaveOutDevice;
using HWAVEOUT = WaveOutDevice*; // opaque; never dereferenced

struct WAVEFORMATEX {
    std::uint16_t wFormatTag;
    std::uint16_t nChannels;
    std::uint32_t nSamplesPerSec;
    std::uint32_t nAvgBytesPerSec;
    std::uint16_t nBlockAlign;
    std::uint16_t wBitsPerSample;
    std::uint16_t cbSize;
};

// A buffer's header. dwFlags is updated by the device's thread: read it with
// std::atomic_ref while the buffer is queued.
struct WAVEHDR {
    char* lpData;
    std::uint32_t dwBufferLength; // bytes
    std::uint32_t dwBytesRecorded;
    std::uintptr_t dwUser;
    std::uint32_t dwFlags;
    std::uint32_t dwLoops;
    WAVEHDR* lpNext;
    std::uintptr_t reserved;
};

inline constexpr std::uint16_t WAVE_FORMAT_PCM = 1;
inline constexpr std::uint32_t WAVE_MAPPER = 0xFFFFFFFF;

// waveOutOpen flags
inline constexpr std::uint32_t WAVE_FORMAT_QUERY = 0x0001;
inline constexpr std::uint32_t CALLBACK_NULL = 0x00000000;
inline constexpr std::uint32_t CALLBACK_THREAD = 0x00020000;
inline constexpr std::uint32_t CALLBACK_TYPEMASK = 0x00070000;

// header flags
inline constexpr std::uint32_t WHDR_DONE = 0x01;
inline constexpr std::uint32_t WHDR_PREPARED = 0x02;
inline constexpr std::uint32_t WHDR_BEGINLOOP = 0x04;
inline constexpr std::uint32_t WHDR_ENDLOOP = 0x08;
inline constexpr std::uint32_t WHDR_INQUEUE = 0x10;

// messages to the callback thread: wParam the device handle, lParam the header
// (MM_WOM_DONE) or 0
inline constexpr std::uint32_t MM_WOM_OPEN = 0x3BB;  // 955
inline constexpr std::uint32_t MM_WOM_CLOSE = 0x3BC; // 956
inline constexpr std::uint32_t MM_WOM_DONE = 0x3BD;  // 957

// results
inline constexpr MMRESULT MMSYSERR_NOERROR = 0;
inline constexpr MMRESULT MMSYSERR_ERROR = 1;
inline constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
inline constexpr MMRESULT MMSYSERR_ALLOCATED = 4;
inline constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
inline constexpr MMRESULT MMSYSERR_NODRIVER = 6;
inline constexpr MMRESULT MMSYSERR_NOMEM = 7;
inline constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
inline constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
inline constexpr MMRESULT WAVERR_BADFORMAT = 32;
inline constexpr MMRESULT WAVERR_STILLPLAYING = 33;
inline constexpr MMRESULT WAVERR_UNPREPARED = 34;

// Number of device numbers (device 0 always exists).
std::uint32_t waveOutGetNumDevs();

// With WAVE_FORMAT_QUERY only checks that the device exists and takes the
// format (handle may be nullptr). Otherwise opens the device; with
// CALLBACK_THREAD, callback is a vn_thread::ThreadId that receives MM_WOM_OPEN,
// MM_WOM_DONE for every finished buffer and MM_WOM_CLOSE. Formats: PCM, 1 or 2
// channels, 8 or 16 bits, 8000 to 192000 frames per second, with consistent
// block alignment and byte rate.
MMRESULT waveOutOpen(HWAVEOUT* handle, std::uint32_t deviceId, const WAVEFORMATEX* format,
                     std::uintptr_t callback, std::uintptr_t instance, std::uint32_t flags);
// size is sizeof(WAVEHDR) (or more).
MMRESULT waveOutPrepareHeader(HWAVEOUT handle, WAVEHDR* header, std::uint32_t size);
// A queued header gives WAVERR_STILLPLAYING.
MMRESULT waveOutUnprepareHeader(HWAVEOUT handle, WAVEHDR* header, std::uint32_t size);
// Queues a prepared header behind those queued before. A header that is still
// queued gives WAVERR_STILLPLAYING, an unprepared one WAVERR_UNPREPARED.
MMRESULT waveOutWrite(HWAVEOUT handle, WAVEHDR* header, std::uint32_t size);
// Stops playing at once: every queued buffer is marked done and reported with
// MM_WOM_DONE, in order. When it returns the device no longer reads any of them.
MMRESULT waveOutReset(HWAVEOUT handle);
// Closes the device; with buffers still queued it gives WAVERR_STILLPLAYING
// and the device stays open.
MMRESULT waveOutClose(HWAVEOUT handle);

enum class DeviceKind {
    sound,             // an ALSA device
    silent,            // the null device, chosen by $VANTLE_AUDIO_DEVICE
    silentNoSoundCard, // the null device, standing in for a missing sound card
    test,              // the test device
};
// What an open handle plays on; nothing for an unknown handle.
std::optional<DeviceKind> deviceKind(HWAVEOUT handle);

// Why the last failing call of this thread failed (the sound system's words);
// empty after a success.
std::string lastError();

// While one exists, every waveOutOpen opens the test device, whatever the
// device number (one device open at a time). Buffers play only when the test
// completes them.
class TestDevice {
public:
    TestDevice();
    ~TestDevice();
    TestDevice(const TestDevice&) = delete;
    TestDevice& operator=(const TestDevice&) = delete;

    struct Played {
        const WAVEHDR* header;
        std::vector<std::int16_t> samples; // the buffer as little-endian 16-bit samples
    };
    // Completes the buffer that plays now: marks it done, posts MM_WOM_DONE and
    // waits until the callback thread has handled everything posted to it. The
    // next buffer starts then. Returns the samples the completed buffer held
    // when it started; nothing when no buffer is queued.
    std::optional<Played> complete();

    // Makes the following opens fail with result (MMSYSERR_NOERROR: open again),
    // and format queries answer with queryResult.
    void failOpen(MMRESULT result);
    void answerQuery(MMRESULT queryResult);

    bool isOpen() const;
    int opens() const;               // successful opens so far
    int closes() const;              // successful closes so far
    int writes() const;              // accepted waveOutWrite calls so far
    std::size_t queued() const;      // buffers waiting or playing
    std::uint32_t deviceId() const;  // of the last open
    WAVEFORMATEX format() const;     // of the last open
    std::uintptr_t callback() const; // of the last open
};

} // namespace vn_waveout
