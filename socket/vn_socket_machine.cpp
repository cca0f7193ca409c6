/*
 * Loads one machine of the virtual song: either the song's built-in master, or a library from
 * which GetInfo and CreateMachine are looked up. Loading runs in two stages. mox_load resolves the
 * description and interface, attaches master info and callbacks, declares the single output,
 * writes default attributes, and has InitVals lay out the packed parameter blocks. mox_load2 then
 * passes the saved data to the machine's Init and sets its track count. InitVals records each
 * parameter's byte offset and builds null blocks of no-value markers, which ResetParams copies
 * over the machine's own blocks. cleanup frees what the machine owns and empties every table; the
 * destructor calls it unless it has already run.
 */
#include "vn_socket_machine.h"

#include "vn_library.h"
#include "vn_socket_callbacks.h"
#include "vn_socket_song.h"
#include "vn_socket_trace.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>

using vn_socket_trace::box;
using vn_socket_trace::print;

namespace vn_socket_machine {

// The width sets each parameter's share of a packed block; InitVals treats a width of 0 as a type
// it cannot lay out and abandons the load.
int valueWidth(int type) {
    switch (type) {
    case pt_note:
    case pt_switch:
    case pt_byte:
        return 1;
    case pt_word:
        return 2;
    default:
        return 0;
    }
}

// Keeps only the low 8 or 16 bits. For example, 0x1234 as a word writes 0x34 then 0x12, and as a
// byte writes only 0x34; -1 as a word wraps to 0xFF 0xFF.
void writeValue(std::uint8_t* at, int type, std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    at[0] = static_cast<std::uint8_t>(bits & 0xFF);
    if (type == pt_word)
        at[1] = static_cast<std::uint8_t>((bits >> 8) & 0xFF);
}

// Attribute i occupies bytes i*4 through i*4+3 of the block; index 3, for example, writes bytes 12
// to 15.
void writeAttribute(int* block, int index, std::int32_t value) {
    std::memcpy(reinterpret_cast<std::uint8_t*>(block) + static_cast<std::size_t>(index) * sizeof value,
                &value, sizeof value);
}

std::int32_t readAttribute(const int* block, int index) {
    std::int32_t value = 0;
    std::memcpy(&value,
                reinterpret_cast<const std::uint8_t*>(block) + static_cast<std::size_t>(index) * sizeof value,
                sizeof value);
    return value;
}

// A note always starts at 0. A switch starts at its default only when it has MPF_STATE, and at 0
// otherwise. Every other type starts at its default when stateful, and otherwise at NoValue, the
// same marker the null blocks hold.
std::int32_t initialValue(const CMachineParameter& parameter) {
    const bool state = (parameter.Flags & MPF_STATE) != 0;
    switch (parameter.Type) {
    case pt_note:
        return 0;
    case pt_switch:
        return state ? parameter.DefValue : 0;
    default:
        return state ? parameter.DefValue : parameter.NoValue;
    }
}

} // namespace vn_socket_machine

using vn_socket_machine::valueWidth;
using vn_socket_machine::writeValue;

// ---- Streams ----

CMachineDataInputInt::CMachineDataInputInt(const void* data, std::int32_t size)
    : cursor_(static_cast<const std::uint8_t*>(data)), left_(data ? std::max(size, 0) : 0) {}

// Reads are whole while the data lasts. A longer request copies what remains, leaves the rest of
// pbuf untouched and empties the stream, so every later read does nothing. For example, with 3
// bytes left a read of 4 copies 3 and sets left_ to 0.
void CMachineDataInputInt::Read(void* pbuf, int const numbytes) {
    if (!cursor_ || numbytes <= 0 || !pbuf)
        return;
    if (numbytes <= left_) {
        std::memcpy(pbuf, cursor_, static_cast<std::size_t>(numbytes));
        cursor_ += numbytes;
        left_ -= numbytes;
        return;
    }
    print("CMachineDataInputInt::Read - out of data!\n(size=%d, req_len=%d)\n\n", left_, numbytes);
    if (left_ > 0)
        std::memcpy(pbuf, cursor_, static_cast<std::size_t>(left_));
    cursor_ += left_;
    left_ = 0;
}

// Appends in call order; a null buffer or a count of zero or less adds nothing.
void CMachineDataOutputInt::Write(void* pbuf, int const numbytes) {
    if (!pbuf || numbytes <= 0)
        return;
    const auto* bytes = static_cast<const std::uint8_t*>(pbuf);
    bytes_.insert(bytes_.end(), bytes, bytes + numbytes);
}

// ---- CMachine ----

namespace {

// Why a machine's description cannot be hosted, or nullptr.
const char* descriptionFault(const CMachineInfo& info) {
    // These checks run before any table is indexed, because InitVals and parameter() dereference
    // every record without checking it.
    if (info.numGlobalParameters < 0 || info.numTrackParameters < 0 || info.numAttributes < 0)
        return "negative parameter or attribute count";
    // Global and track parameters share one table, globals first, so its length is the sum; the
    // sum is taken in 64 bits so that two large counts cannot overflow int.
    const std::int64_t parameters = std::int64_t{info.numGlobalParameters} + info.numTrackParameters;
    if (parameters > 0 && !info.Parameters)
        return "no parameter table";
    for (std::int64_t i = 0; i < parameters; ++i)
        if (!info.Parameters[i])
            return "a parameter record is missing";
    if (info.numAttributes > 0 && !info.Attributes)
        return "no attribute table";
    for (std::int32_t i = 0; i < info.numAttributes; ++i)
        if (!info.Attributes[i])
            return "an attribute record is missing";
    return nullptr;
}

} // namespace

// owner and m_pTheSong point to the same song; name is kept as a bare pointer, not copied.
CMachine::CMachine(CSong* song, std::uint8_t machineType, const char* name, std::string dllName)
    : owner(song), m_pTheSong(song), mname(name), type(machineType), mdllname(std::move(dllName)) {}

// cleanup sets cleanedUp_, so a machine whose failed load already cleaned up is not released a
// second time.
CMachine::~CMachine() {
    if (!cleanedUp_)
        cleanup();
}

// Clamped to fit the 16-bit trackCount; a negative maxTracks counts as 0.
int CMachine::maxTracks() const {
    return minfo ? std::clamp(minfo->maxTracks, 0, 65535) : 0;
}

// Always returns false, so each failure step in loadLibrary can release everything and return in a
// single statement.
bool CMachine::failLoad() {
    print("So I start cleaning up - has no sense at all...\n");
    cleanup();
    return false;
}

// Loads the library and takes its description and a new interface from it.
bool CMachine::loadLibrary() {
    print("socket: CMachine::mox_Load: LoadLibrary(%s)\n", mdllname.c_str());
    dll = vn_library::load(mdllname);
    if (!dll) {
        print("ARGH! loadLibrary() returned NULL machine trying to load file:\n");
        print("%s (%s)\n", mdllname.c_str(), vn_library::lastError().c_str());
        return failLoad();
    }
    print("socket: DLL -> GetInfo()...");
    auto getInfo = reinterpret_cast<GET_INFO>(vn_library::symbol(dll, "GetInfo"));
    if (!getInfo) {
        print("\nARGH! the machine library has no GetInfo()\n");
        return failLoad();
    }
    // The description is validated before CreateMachine is called, so a library with an unusable
    // description never has an interface created.
    minfo = getInfo();
    if (!minfo) {
        print("\nARGH! GetInfo() returned NULL\n");
        return failLoad();
    }
    if (const char* fault = descriptionFault(*minfo)) {
        print("\nARGH! the machine's description cannot be used: %s\n", fault);
        return failLoad();
    }
    print("done\n");
    print("socket: DLL -> CreateMachine()...");
    auto createMachine = reinterpret_cast<CREATE_MACHINE>(vn_library::symbol(dll, "CreateMachine"));
    if (!createMachine) {
        print("\nARGH! the machine library has no CreateMachine()\n");
        return failLoad();
    }
    mi = createMachine();
    if (!mi) {
        print("\nARGH! CreateMachine() returned NULL\n");
        return failLoad();
    }
    print("done\n");
    return true;
}

bool CMachine::mox_load(const std::string& path, std::int32_t, const void*) {
    cleanedUp_ = false;
    print("socket: CMachine::mox_load(%s) {\n", path.c_str());
    // Type 0 loads nothing: it takes the song's master interface and a static description, and
    // clears the library name.
    if (type != 0) {
        if (!loadLibrary())
            return false;
    } else {
        mdllname.clear();
        print("socket: Creating virtual Master: [%s]...", GetName());
        dll = nullptr;
        minfo = &CSong::masterMachineInfo();
        // The song keeps ownership of the master interface; cleanup compares against this pointer
        // and never deletes it.
        mi = m_pTheSong->masterMachine.get();
        print("done\n");
    }

    print("socket: CMachine::mox_load(): cMachineInterface.pMasterInfo = m_pTheSong->GetMasterInfo()...");
    mi->pMasterInfo = m_pTheSong->GetMasterInfo();
    print("done\n");

    print("socket: CMachine::mox_load(): CallBacks...");
    if (minfo->Flags & MIF_INTERNAL_AUX)
        print("uh-oh! Internal_AUX not really supported!!\n");
    // The callbacks belong to this machine and are deleted in cleanup; the interface only holds
    // the pointer through pCB.
    pcb = new (std::nothrow) CMICallbacksInt(this, m_pTheSong);
    if (!pcb) {
        print("ARGH! Callbacks not accepted!\n");
        box("ARGH! CallBacks not accepted by Buzz Machine", "sock");
        cleanup();
        return false;
    }
    mi->pCB = pcb;
    print("done\n");

    print("socket: CMachine::mox_Load(): Declaring Output...");
    // The single output has 2 channels when the machine declares mono-to-stereo and 1 otherwise;
    // SetOutputChannels can change this later.
    var_output.push_back(COutput{"Output", (minfo->Flags & MIF_MONO_TO_STEREO) ? 2 : 1});
    print("done\n");

    print("socket: CMachine::mox_load(): Setting default Attributes...");
    // Skipped when the machine has no attribute block. The defaults written here are what Init
    // sees, and AttributesChanged is called only later, in mox_load2.
    if (mi->AttrVals)
        for (std::int32_t i = 0; i < minfo->numAttributes; ++i)
            vn_socket_machine::writeAttribute(mi->AttrVals, i, minfo->Attributes[i]->DefValue);
    print("done\n");

    // Covers tracks 0 to maxTracks()-1, so every track the machine may reach holds initial values
    // before SetNumTracks is ever called.
    return InitVals(0, maxTracks());
}

bool CMachine::mox_load2(std::int32_t size, const void* data) {
    // Requires a successful mox_load, since a failed load leaves mi and minfo null.
    if (!mi || !minfo)
        return false;
    print("socket: CMachine::mox_load2(): Machine Data Input (%d bytes)...", size);
    macdataSize = size;
    macdata = data;
    auto* stream = new (std::nothrow) CMachineDataInputInt(data, size);
    if (!stream) {
        box("Socket: ARGH! - MDI not accepted by machine!", "sock_init");
        cleanup();
        return false;
    }
    print("done\n");

    print("socket: CMachine::mox_load2(): cMachineInterface->Init(%p)...", static_cast<void*>(stream));
    // An exception from the machine's Init is printed and the load carries on; in either case the
    // stream is deleted right after.
    try {
        mi->Init(stream);
    } catch (int number) {
        print("Exception #%d in socket. cMachineInterface->Init(MachineDataInput)\n", number);
    } catch (const std::exception& exception) {
        print("Exception [%s] in socket. cMachineInterface->Init(MachineDataInput)\n", exception.what());
    } catch (...) {
        print("Exception in socket. cMachineInterface->Init(MachineDataInput)\n");
    }
    delete stream;
    print("done\n");

    print("socket: CMachine::mox_load2(): Attributes Changed...");
    if (minfo->numAttributes > 0)
        mi->AttributesChanged();
    print("done\n");

    // minTracks is clamped into 0..maxTracks(): minTracks 4 with maxTracks 2 gives 2, and a
    // negative value gives 0. SetNumTracks is skipped for a machine that allows no tracks.
    trackCount = static_cast<std::uint16_t>(std::clamp(minfo->minTracks, 0, maxTracks()));
    print("socket: CMachine::mox_load(): setNumTracks(%d)...", trackCount);
    if (maxTracks() > 0)
        mi->SetNumTracks(trackCount);
    print("done\n");

    print("socket: CMachine::mox_load2(): Finalize...");
    // The instrument list is written into a stream that keeps nothing, so the library interface is
    // called and its output is dropped.
    if ((minfo->Flags & MIF_USES_LIB_INTERFACE) && minfo->pLI) {
        CMachineDataDiscard list;
        minfo->pLI->GetInstrumentList(&list);
    }
    print("done\n");

    if (pex)
        pex->AddInput(mdllname.c_str(), true);
    print("socket: CMachine::mox_load2() done.\n");
    return true;
}

// Globals are laid out only when firstTrack is 0. For example, global parameters byte, word and
// note get offsets 0, 1 and 3 and a block size of 4.
bool CMachine::InitVals(int firstTrack, int endTrack) {
    const CMachineInfo& info = *minfo;
    const int globals = info.numGlobalParameters;
    const int tracks = info.numTrackParameters;

    if (firstTrack == 0) {
        print("socket: InitVals(): Creating Global Null/State/Ofs...");
        // A missing GlobalVals is reported but is not fatal: the null block, offsets and last
        // values are still built, and only the writes into the machine's block are skipped.
        if (globals > 0 && !mi->GlobalVals) {
            print("socket: InitVals(): Machine's GlobalVals==NULL!\n");
            box("socket: InitVals(): Machine's GlobalVals==NULL!", info.Name ? info.Name : "");
        }
        // Two bytes per parameter covers the case where every parameter is a word; only the first
        // globalBlockSize bytes are ever copied.
        GlobalNullVals.assign(2 * static_cast<std::size_t>(globals), 0);
        lastGlobalValues.assign(static_cast<std::size_t>(globals), 0);
        globalSlots.assign(static_cast<std::size_t>(globals), 0);
        print("done\n");
        print("socket: InitVals(): Setting Global Null/State/Ofs...");
        auto* values = static_cast<std::uint8_t*>(mi->GlobalVals);
        std::size_t offset = 0;
        for (int i = 0; i < globals; ++i) {
            const CMachineParameter& p = parameter(i);
            const int width = valueWidth(p.Type);
            // A width of 0 abandons the whole load through cleanup, which leaves mi and minfo
            // null.
            if (width == 0) {
                print("ERROR\n");
                cleanup();
                return false;
            }
            globalSlots[static_cast<std::size_t>(i)] = offset;
            // The last values start at DefValue whether or not the parameter has MPF_STATE.
            lastGlobalValues[static_cast<std::size_t>(i)] = p.DefValue;
            writeValue(GlobalNullVals.data() + offset, p.Type, p.NoValue);
            if (values)
                writeValue(values + offset, p.Type, vn_socket_machine::initialValue(p));
            offset += static_cast<std::size_t>(width);
        }
        globalBlockSize = static_cast<int>(offset);
        print("done\n");
    }

    print("socket: InitVals(): Creating Track Null/State/Ofs...");
    if (tracks > 0 && !mi->TrackVals) {
        print("socket: InitVals(): Machine's TrackVals==NULL!\n");
        box("socket: InitVals(): Machine's TrackVals==NULL!", info.Name ? info.Name : "");
    }
    // At least 64 rows: maxTracks 8 gives 64 rows, and maxTracks 100 gives 100.
    trackRows_ = std::max(maxTracks(), 64);
    TrackNullVals.assign(2 * static_cast<std::size_t>(tracks), 0);
    // The table is reassigned whole, so on every call the rows outside firstTrack..endTrack-1 go
    // back to 0.
    lastTrackValues.assign(static_cast<std::size_t>(trackRows_) * static_cast<std::size_t>(tracks), 0);
    trackSlots.assign(static_cast<std::size_t>(tracks), 0);
    print("done\n");
    print("socket: InitVals(): Setting Track Null/State/Ofs...");
    // The size is summed before any writes, because track t's block starts at t*trackBlockSize.
    // With track parameters byte and word the size is 3, and track 2's word sits at byte 2*3+1 =
    // 7.
    trackBlockSize = 0;
    for (int j = 0; j < tracks; ++j)
        trackBlockSize += valueWidth(parameter(globals + j).Type);
    auto* values = static_cast<std::uint8_t*>(mi->TrackVals);
    const int first = std::max(firstTrack, 0);
    // The end is clamped to trackRows_, so no track beyond the last-value table is ever written.
    const int end = std::min(endTrack, trackRows_);
    std::size_t offset = 0;
    for (int j = 0; j < tracks; ++j) {
        const CMachineParameter& p = parameter(globals + j);
        const int width = valueWidth(p.Type);
        if (width == 0) {
            print("ERROR\n");
            cleanup();
            return false;
        }
        trackSlots[static_cast<std::size_t>(j)] = offset;
        for (int t = first; t < end; ++t) {
            lastTrackValues[static_cast<std::size_t>(t) * static_cast<std::size_t>(tracks) +
                            static_cast<std::size_t>(j)] = p.DefValue;
            if (values)
                writeValue(values + offset +
                               static_cast<std::size_t>(t) * static_cast<std::size_t>(trackBlockSize),
                           p.Type, vn_socket_machine::initialValue(p));
        }
        writeValue(TrackNullVals.data() + offset, p.Type, p.NoValue);
        offset += static_cast<std::size_t>(width);
    }
    print("done\n");
    return true;
}

// The global block is reset whole, but only the first trackCount track blocks are reset, each with
// the same null bytes.
void CMachine::ResetParams() {
    if (!mi || !minfo)
        return;
    if (minfo->numGlobalParameters > 0 && globalBlockSize > 0 && mi->GlobalVals)
        std::memcpy(mi->GlobalVals, GlobalNullVals.data(), static_cast<std::size_t>(globalBlockSize));
    if (trackCount > 0 && trackBlockSize > 0 && mi->TrackVals) {
        auto* block = static_cast<std::uint8_t*>(mi->TrackVals);
        const auto size = static_cast<std::size_t>(trackBlockSize);
        for (std::size_t t = 0; t < trackCount; ++t)
            std::memcpy(block + t * size, TrackNullVals.data(), size);
    }
}

// pcb is saved before mi is deleted, so the callbacks are freed only after the interface that
// holds them as pCB.
void CMachine::cleanup() {
    print("cleaning up...\n");
    print("cleaning up mi\n");
    CMICallbacksInt* callbacks = pcb;
    if (mi && mi != m_pTheSong->masterMachine.get())
        delete mi;
    mi = nullptr;
    // Libraries stay loaded until the process ends.
    print("cleaning up dll\n");
    dll = nullptr;
    print("cleaning up pex\n");
    pex = nullptr;
    print("cleaning up pcb\n");
    delete callbacks;
    pcb = nullptr;
    print("cleaning up var_output\n");
    var_output.clear();
    print("cleaning up var_connections\n");
    print("cleaning up minfo\n");
    minfo = nullptr;
    print("cleaning up mname !!!! not\n");
    print("cleaning up mdllname !!!! not\n");
    print("cleaning up macdata\n");
    macdata = nullptr;
    macdataSize = 0;
    GlobalNullVals.clear();
    TrackNullVals.clear();
    globalSlots.clear();
    trackSlots.clear();
    lastGlobalValues.clear();
    lastTrackValues.clear();
    globalBlockSize = 0;
    trackBlockSize = 0;
    trackCount = 0;
    trackRows_ = 0;
    print("cleaning up attribs\n");
    print("cleaning up...done!\n");
    // Once set, the destructor skips cleanup; the next mox_load clears the flag again.
    cleanedUp_ = true;
}

// The call is ignored for an output index out of range or a count of 0. Any count below 2,
// negatives included, becomes 1, and anything larger becomes 2: 6 gives 2, and -1 gives 1.
void CMachine::SetOutputChannels(int channels, int output) {
    if (output < 0 || static_cast<std::size_t>(output) >= var_output.size() || channels == 0)
        return;
    var_output[static_cast<std::size_t>(output)].channels = channels < 2 ? 1 : 2;
}
