// CMachine: the socket's record of one machine of its virtual song (0 the
// built-in master, 1 the hosted machine library). It loads the library, gives
// the machine its master info and callbacks, keeps the parameter value blocks the
// machine reads every tick, and feeds the machine its data. The same record is
// the opaque CMachine handle that the machine gets from its callbacks.
#pragma once

#include "MachineInterface.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CSong;
class CMICallbacksInt;

// The machine data being loaded: reads from the engine's block, never writes it.
class CMachineDataInputInt final : public CMachineDataInput {
public:
    // A null data block reads nothing; a negative size counts as 0.
    CMachineDataInputInt(const void* data, std::int32_t size);
    using CMachineDataInput::Read;
    void Read(void* pbuf, int const numbytes) override;
    std::int32_t bytesLeft() const { return left_; }

private:
    const std::uint8_t* cursor_;
    std::int32_t left_;
};

// The machine data being saved: keeps every byte written.
class CMachineDataOutputInt final : public CMachineDataOutput {
public:
    using CMachineDataOutput::Write;
    void Write(void* pbuf, int const numbytes) override;
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::vector<std::uint8_t>& bytes() { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

// An output stream that keeps nothing (a library interface's instrument list).
class CMachineDataDiscard final : public CMachineDataOutput {
public:
    using CMachineDataOutput::Write;
    void Write(void*, int const) override {}
};

// An output of a machine (the machine's output channel count).
struct COutput {
    std::string name;
    int channels; // 1 or 2
};

class CMachine {
public:
    // type: 0 built-in master, 2 machine library. name: not owned (a literal).
    CMachine(CSong* song, std::uint8_t machineType, const char* name, std::string dllName);
    ~CMachine();
    CMachine(const CMachine&) = delete;
    CMachine& operator=(const CMachine&) = delete;

    // First load stage: the library, description, interface, master info,
    // callbacks, output, default attributes and the parameter store.
    bool mox_load(const std::string& path, std::int32_t size, const void* data);
    // Second load stage (the hosted machine only): Init with the data, then
    // attributes, tracks, instrument list and the input announcement.
    bool mox_load2(std::int32_t size, const void* data);
    // Lays out the value blocks and fills the null blocks and last values for
    // tracks firstTrack .. endTrack - 1.
    bool InitVals(int firstTrack, int endTrack);
    // Writes every parameter's no-value marker over the value blocks.
    void ResetParams();
    // Releases the machine, its callbacks and the tables, in a fixed order.
    void cleanup();
    void SetOutputChannels(int channels, int output);
    const char* GetName() const { return mname ? mname : ""; }
    const CMachineInfo* GetMachineInfo() const { return minfo; }

    // Tracks the machine may run with (its maxTracks, within 0..65535).
    int maxTracks() const;
    // Rows of the last-track-value table: maxTracks(), at least 64.
    int trackRows() const { return trackRows_; }
    // The declaration of parameter index (globals first, then track parameters).
    const CMachineParameter& parameter(int index) const { return *minfo->Parameters[index]; }

    CSong* owner;
    CSong* m_pTheSong;
    const char* mname;
    std::uint8_t type;
    std::string mdllname; // the library file ("nodll" for the master until it loads)
    std::int32_t macdataSize = 0;
    const void* macdata = nullptr; // the engine's, recorded at the second stage

    int globalBlockSize = 0;
    std::vector<std::size_t> globalSlots; // offsets into GlobalVals
    std::uint16_t trackCount = 0;
    int trackBlockSize = 0;
    std::vector<std::size_t> trackSlots; // offsets into track 0's block of TrackVals

    void* dll = nullptr;
    const CMachineInfo* minfo = nullptr;
    CMachineInterface* mi = nullptr;
    CMICallbacksInt* pcb = nullptr;     // owned
    CMachineInterfaceEx* pex = nullptr; // the machine's, not owned
    std::vector<COutput> var_output;

    std::vector<std::uint8_t> GlobalNullVals;
    std::vector<std::uint8_t> TrackNullVals;
    std::vector<std::int32_t> lastGlobalValues;
    std::vector<std::int32_t> lastTrackValues; // track * numTrackParameters + parameter

private:
    bool loadLibrary();
    bool failLoad();
    int trackRows_ = 0;
    bool cleanedUp_ = false; // nothing left to release
};

namespace vn_socket_machine {

// Bytes of a value of a parameter type: 1 for note, switch and byte, 2 for
// word, 0 for anything else.
int valueWidth(int type);
// Writes a value into a packed block: one byte, or two bytes little-endian.
void writeValue(std::uint8_t* at, int type, std::int32_t value);
// Element index of a machine's attribute block, which may lie unaligned inside
// a packed structure of the machine: copied byte by byte, never read as an int.
void writeAttribute(int* block, int index, std::int32_t value);
std::int32_t readAttribute(const int* block, int index);
// The value a parameter starts with.
std::int32_t initialValue(const CMachineParameter& parameter);

} // namespace vn_socket_machine
