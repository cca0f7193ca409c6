/*
 * Tvn_machine is one machine of a song. It is either the master, whose tempo parameters live in
 * the song, or a generator or effect hosted through a socket library that the constructor loads,
 * binds by export name, instantiates and initialises under the song's lock. Set-up fills four
 * declaration groups: 0 for connections, 1 for globals, 2 for per-voice track parameters and 3 for
 * attributes. It then guesses control roles from keywords in the parameter names. setParam and
 * getParam route each group to the connection atomics, the song or the socket. The tick, audio and
 * save calls go through vn_faultguard, with reports composed in stack buffers; a fault in an audio
 * or save call marks the machine BROKEN, after which those calls do nothing.
 */
#include "vn_machine.h"

#include "vn_errors.h"
#include "vn_faultguard.h"
#include "vn_library.h"
#include "vn_param_queue.h"
#include "vn_path.h"
#include "vn_song.h"
#include "vn_song_lock.h"
#include "vn_utils.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <mutex>
#include <sched.h>

namespace {

// At most this many parameters and attributes are read from a description.
constexpr std::int32_t DESCRIPTION_LIMIT = MAXPARAMS + 1;

struct RoleKeyword {
    const char* keyword;
    std::int32_t role;
};
// Checked in this order and the first match wins, so a name holding two keywords takes the earlier
// entry's role.
constexpr RoleKeyword ROLE_KEYWORDS[] = {
    {"mod", 1},     {"velo", 7},    {"volume", 7},  {"gain", 7}, {"wet", 7},     {"pan", 10},
    {"exp", 11},    {"acc", 11},    {"tune", 14},   {"att", 73}, {"sust", 64},   {"rele", 72},
    {"length", 72}, {"chorus", 93}, {"cutoff", 74}, {"res", 71}, {"trigger", 9},
};

// A machine that cannot be loaded: while its song reads a file, a plain line and
// a name in the summary that the song reports once the file is read; otherwise
// reported at once.
void reportMissingMachine(Tvn_song* song, const std::string& text, const std::string& dllFullName) {
    // missingMachines is set only while the song reads a file; the missing library's bare file
    // name is collected there for the summary, and the line itself goes out at level 20.
    if (song && song->missingMachines) {
        vn_utils::put(20, text);
        song->missingMachines->push_back(vn_path::extractFileName(dllFullName));
        return;
    }
    vn_utils::put(66, text);
}

// Appends a declaration to the list with FLAGS 0, so none of the MPF flags such as MPF_STATE apply
// to it.
void addDeclaration(Tvn_paramDecls& list, std::uint8_t typ, const char* name, const char* desc,
                    std::int32_t min, std::int32_t max, std::int32_t noVal, std::int32_t defVal) {
    tvn_param_info* info = list.Add();
    info->TYP = typ;
    info->setName(name);
    info->setDesc(desc);
    info->MINVAL = min;
    info->MAXVAL = max;
    info->NOVAL = noVal;
    info->FLAGS = 0;
    info->DEFVAL = defVal;
}

// Declares the two group-0 values of each connection. setParam divides them by 16384 and 32768, so
// 16384 means amplitude 1 and, for Position, pan 0.5 (centre). The master passes 0 as the default;
// socket machines pass 16384.
void addConnectionDeclarations(Tvn_paramDecls& list, std::int32_t defVal) {
    addDeclaration(list, PT_WORD, "Multiply", "Multiplication / Amplification", 0, 16384, -1, defVal);
    addDeclaration(list, PT_WORD, "Position", "Position / Panning", 0, 32768, -1, defVal);
}

// A declaration copied from a description's parameter record. Only the no-value
// of a 16-bit parameter is read as signed (65535 is -1), as files store it.
void copyParameter(tvn_param_info& info, const CMachineParameter& record) {
    // Only the low byte of the record's type is kept.
    info.TYP = static_cast<std::uint8_t>(record.Type & 0xFF);
    info.setName(record.Name ? record.Name : "");
    info.setDesc(record.Description ? record.Description : "");
    info.MINVAL = record.MinValue;
    info.MAXVAL = record.MaxValue;
    // Example: a stored no-value of 65535 becomes -1, and 255 stays 255.
    info.NOVAL = record.NoValue > 32767 ? record.NoValue - 65536 : record.NoValue;
    info.FLAGS = record.Flags;
    info.DEFVAL = record.DefValue;
}

// A note starts at 0, a state parameter at its default and a switch at 0; any other parameter gets
// its no-value, which setParam ignores, so nothing is sent for it.
std::int32_t initialValue(const tvn_param_info& info) {
    if (info.TYP == PT_NOTE)
        return 0;
    if (info.FLAGS & MPF_STATE)
        return info.DEFVAL;
    if (info.TYP == PT_SWITCH)
        return 0;
    return info.NOVAL;
}

// A null text gives an empty string; longer texts are cut to 255 bytes.
std::string cut255(const char* text) {
    std::string result = text ? text : "";
    if (result.size() > 255)
        result.resize(255);
    return result;
}

// Looks up the export and stores it even when it is null; a missing one is logged at 99, and every
// later use tests its own pointer.
template <typename Function>
void bindExport(void* library, const char* name, Function& field) {
    field = reinterpret_cast<Function>(vn_library::symbol(library, name));
    if (!field)
        vn_utils::put(99, std::string("[") + name + "] not found in socket");
}

} // namespace

// The declaration groups must exist before setUpMaster or setUpSocket fills them. The connection,
// pattern and sequence lists are created afterwards, and also when socket set-up returned early,
// so every machine has them.
Tvn_machine::Tvn_machine(Tvn_song* parentSong, std::uint8_t new_typ, const std::string& dllFullName,
                         std::uint32_t nMachDataSize, void* nMachData, bool libraryAllowed)
    : SONG(parentSong) {
    vn_utils::put(0, "Tvn_machine.Create...");
    MUTED = false;
    FILENAME = dllFullName;
    TYP = new_typ;
    NAME = "Tvn_machine.create() - unnamed";
    BUFOUT = std::make_unique<TstaticFloatBuffer>();
    // The output buffer starts as silence.
    BUFOUT->fill(0.0f);
    for (auto& group : PARAMDECLS)
        group = std::make_unique<Tvn_paramDecls>();
    vn_utils::put(0, "Tvn_machine.Create: type-specific [" + std::to_string(new_typ) + "] init");
    if (new_typ == MT_MASTER)
        setUpMaster();
    else if (new_typ == MT_GENERATOR || new_typ == MT_EFFECT)
        setUpSocket(dllFullName, nMachDataSize, nMachData, libraryAllowed);
    CONS = std::make_unique<Tvn_connections>(this);
    PATTERNS = std::make_unique<Tvn_patterns>(this);
    SEQUENCES = std::make_unique<Tvn_sequences>(this);
    vn_utils::put(0, "Tvn_machine.Created.");
}

void Tvn_machine::setUpMaster() {
    vn_utils::put(0, "Tvn_machine.Create: MasterInit (non-socket)");
    NAME = "Master";
    FILENAME = "Master";
    masterInfo_ = std::make_unique<CMachineInfo>();
    *masterInfo_ = CMachineInfo{};
    masterInfo_->Version = 15;
    // Matches the three group-1 declarations added below; the song keeps their values (see
    // setParam).
    masterInfo_->numGlobalParameters = 3;
    masterInfo_->Name = "Master";
    masterInfo_->ShortName = "Master";
    masterInfo_->Author = "Vantle";
    masterInfo_->Commands = "None";
    // The master has no socket; only its info pointer is set, and it points into the master's own
    // masterInfo_.
    SOCKET.MACHINEINFO = masterInfo_.get();
    addConnectionDeclarations(*PARAMDECLS[0], 0);
    addDeclaration(*PARAMDECLS[1], PT_WORD, "Master Amp", "Volume", 0, 65534, -1, 0);
    addDeclaration(*PARAMDECLS[1], PT_WORD, "Master BPM", "Beats per Minute", 1, 512, -1, 0);
    addDeclaration(*PARAMDECLS[1], PT_BYTE, "Master TPM", "Ticks per Beat", 1, 254, 255, 0);
    VOICES = 0;
    vn_utils::put(0, "Tvn_machine.Create: end of MasterInit (no socket init)");
}

// Each failed step returns and leaves the machine with whatever declarations it has so far.
// SOCKET.READY is set only once INIT has returned a machine description, so a machine that stopped
// earlier makes no socket calls.
void Tvn_machine::setUpSocket(const std::string& dllFullName, std::uint32_t nMachDataSize, void* nMachData,
                              bool libraryAllowed) {
    vn_utils::put(2, std::string("Tvn_machine.Create: loading socket [") + SOCKET_LIBRARY_NAME + "]...");
    SOCKET.DLLHANDLE = vn_library::load(SOCKET_LIBRARY_NAME);
    if (!SOCKET.DLLHANDLE) {
        vn_utils::put(66, std::string("Tvn_machine.Create: cannot load the socket [") + SOCKET_LIBRARY_NAME +
                              "] (" + vn_library::lastError() + "). Aborting load.");
        return;
    }
    vn_utils::startLogThread();
    void* library = SOCKET.DLLHANDLE;
    bindExport(library, "create", SOCKET.CREATE);
    bindExport(library, "init", SOCKET.INIT);
    bindExport(library, "init2", SOCKET.INIT2);
    bindExport(library, "save", SOCKET.SAVE);
    bindExport(library, "setParam", SOCKET.SETPARAM);
    bindExport(library, "getParam", SOCKET.GETPARAM);
    bindExport(library, "describeParam", SOCKET.DESCRIBEPARAM);
    bindExport(library, "setInput", SOCKET.SETINPUT);
    bindExport(library, "getOutput", SOCKET.GETOUTPUT);
    bindExport(library, "setTime_before", SOCKET.SETTIME_BEFORE);
    bindExport(library, "setTime_after", SOCKET.SETTIME_AFTER);
    bindExport(library, "setNumVoices", SOCKET.SETNUMVOICES);
    bindExport(library, "customCommand", SOCKET.CUSTOM);
    bindExport(library, "ping", SOCKET.PING);
    // Only create and init are needed to set the machine up; every other export is optional and
    // checked where it is used.
    if (!SOCKET.CREATE || !SOCKET.INIT)
        return; // reported above; the machine cannot be set up

    vn_utils::put(2, "Tvn_machine.Create: Creating Socket Instance...");
    SOCKET.INSTANCE = SOCKET.CREATE();
    SOCKET.MACHDATA = nMachData;
    if (!SOCKET.INSTANCE) {
        vn_utils::put(66, "Tvn_machine.Create: the socket gave no instance. Aborting load.");
        return;
    }
    vn_utils::put(2, "Tvn_machine.Create: Initializing Socket for [" + dllFullName + "]...");
    // libraryPathFound may swap a Windows-1252 file name for its UTF-8 form when only that form
    // exists on disk.
    const std::string fileName = vn_machine::libraryPathFound(dllFullName) + MACHINE_LIBRARY_EXTENSION;
    // Code is loaded from the Gear folder only, whoever names the machine.
    if (!libraryAllowed || !vn_path::fileExists(fileName) || !SONG ||
        !vn_machine::libraryInGear(SONG->BUZZGEARDIR, fileName)) {
        reportMissingMachine(SONG,
                             "Fatal error: Machine [" + fileName +
                                 "] not existing. Machine-exchange not yet implemented. Aborting load.",
                             dllFullName);
        return;
    }
    // The socket adds the extension itself; hand it the path as it is on disk.
    std::string resolved = vn_path::resolve(fileName);
    // Drops the extension from the resolved path, because the socket adds it again.
    resolved.resize(resolved.size() - std::char_traits<char>::length(MACHINE_LIBRARY_EXTENSION));
    {
        // INIT receives a pointer to the song's HOSTINFO and runs under the song's lock, so the
        // driver's thread does not render while the machine initialises.
        const Tvn_songLock lock(*this);
        SOCKET.MACHINEINFO = SOCKET.INIT(SOCKET.INSTANCE, &SONG->HOSTINFO, resolved.c_str(),
                                         static_cast<std::int32_t>(nMachDataSize), nMachData);
    }
    if (!SOCKET.MACHINEINFO) {
        reportMissingMachine(SONG,
                             "ERROR! Machine [" + dllFullName +
                                 "] returned nil machine info! (i.e.: MACHINE NOT FOUND!)",
                             dllFullName);
        return;
    }
    SOCKET.READY = true;
    sched_yield();
    const CMachineInfo& info = *SOCKET.MACHINEINFO;
    NAME = cut255(info.Name);

    vn_utils::put(2, "Tvn_machine.Create: Initializing paramDecls (extended ParamInfos)...");
    vn_utils::put(1, "Tvn_machine.Create: paramDecls[0]...");
    // A socket machine's connections default to 16384, that is amplitude 1 and pan centre.
    addConnectionDeclarations(*PARAMDECLS[0], 16384);

    // Negative counts in the description are treated as 0.
    std::int32_t globals = std::max(info.numGlobalParameters, 0);
    std::int32_t tracks = std::max(info.numTrackParameters, 0);
    // Globals and tracks share one limit of DESCRIPTION_LIMIT, summed in 64 bits. Example: 60
    // globals and 10 tracks keep 60 globals and 5 tracks.
    if (globals + std::int64_t{tracks} > DESCRIPTION_LIMIT) {
        vn_utils::put(66, "Tvn_machine.Create: machine [" + NAME + "] declares " +
                              std::to_string(globals + std::int64_t{tracks}) +
                              " parameters; only the first 65 are used");
        globals = std::min(globals, DESCRIPTION_LIMIT);
        tracks = std::min(tracks, DESCRIPTION_LIMIT - globals);
    }
    // k walks the description's single Parameters array: globals first, then track parameters from
    // index globals onwards.
    std::int32_t k = 0;
    auto record = [&](std::int32_t index) -> const CMachineParameter* {
        return info.Parameters ? info.Parameters[index] : nullptr;
    };

    vn_utils::put(1, "Tvn_machine.Create: paramDecls[1]...");
    for (std::int32_t i = 0; i < globals; ++i, ++k) {
        const CMachineParameter* parameter = record(k);
        // A missing record ends set-up here, before the attributes are read and before roles are
        // assigned.
        if (!parameter) {
            vn_utils::put(66, "Tvn_machine.Create: parameter #" + std::to_string(k) + " of [" + NAME +
                                  "] is missing in its description");
            return;
        }
        tvn_param_info* decl = PARAMDECLS[1]->Add();
        copyParameter(*decl, *parameter);
        // The socket is READY by now, so each initial value goes to it, except no-values, which
        // setParam drops.
        setParam(1, 0, static_cast<std::uint8_t>(i), initialValue(*decl));
    }

    vn_utils::put(1, "Tvn_machine.Create: paramDecls[2]...");
    // VOICES comes from minTracks before the track loop, so that each starting voice gets every
    // track parameter's initial value.
    VOICES = static_cast<std::uint16_t>(info.minTracks);
    for (std::int32_t j = 0; j < tracks; ++j, ++k) {
        const CMachineParameter* parameter = record(k);
        if (!parameter) {
            vn_utils::put(66, "Tvn_machine.Create: parameter #" + std::to_string(k) + " of [" + NAME +
                                  "] is missing in its description");
            return;
        }
        tvn_param_info* decl = PARAMDECLS[2]->Add();
        copyParameter(*decl, *parameter);
        for (std::int32_t v = 0; v < VOICES; ++v)
            setParam(2, static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(j), initialValue(*decl));
    }

    // Attributes have their own limit of DESCRIPTION_LIMIT, separate from the parameters.
    std::int32_t attributes = std::max(info.numAttributes, 0);
    if (attributes > DESCRIPTION_LIMIT) {
        vn_utils::put(66, "Tvn_machine.Create: machine [" + NAME + "] declares " +
                              std::to_string(attributes) + " attributes; only the first 65 are used");
        attributes = DESCRIPTION_LIMIT;
    }
    for (std::int32_t i = 0; i < attributes; ++i) {
        const CMachineAttribute* attribute = info.Attributes ? info.Attributes[i] : nullptr;
        // Unlike a missing parameter, a missing attribute only ends the attribute list; roles are
        // still assigned below.
        if (!attribute) {
            vn_utils::put(66, "Tvn_machine.Create: attribute #" + std::to_string(i) + " of [" + NAME +
                                  "] is missing in its description");
            break;
        }
        std::string name = attribute->Name ? attribute->Name : "";
        // Attributes go into group 3 as words with no-value -1, their description prefixed with
        // "Attrib: ".
        addDeclaration(*PARAMDECLS[3], PT_WORD, name.c_str(), ("Attrib: " + name).c_str(),
                       attribute->MinValue, attribute->MaxValue, -1, attribute->DefValue);
    }
    assignRoles();
}

// Covers groups 0 to 2 only, so attributes get no role. Each declaration is logged at level 1. A
// note parameter starts with role 9 and any other with 0; a keyword match then replaces that, even
// for a note parameter.
void Tvn_machine::assignRoles() {
    vn_utils::put(1, "Tvn_machine.Create: Automatic Role Management...");
    for (int g = 0; g <= 2; ++g) {
        Tvn_paramDecls& list = *PARAMDECLS[g];
        for (int i = 0; i < list.NUM; ++i) {
            tvn_param_info& decl = *list.ITEM[i];
            std::string line = "g";
            line += std::to_string(g) + ", i" + std::to_string(i) + ": [" + decl.NAME +
                    "] typ=" + std::to_string(decl.TYP) + " min=" + std::to_string(decl.MINVAL) +
                    " max=" + std::to_string(decl.MAXVAL) + " def=" + std::to_string(decl.DEFVAL) +
                    " no =" + std::to_string(decl.NOVAL) + " flags=[0x" + vn_utils::intToHex(decl.FLAGS, 2) +
                    "]";
            vn_utils::put(1, line);
            decl.ROLE = decl.TYP == PT_NOTE ? 9 : 0;
            for (const RoleKeyword& keyword : ROLE_KEYWORDS) {
                if (vn_utils::contains(decl.NAME, keyword.keyword)) {
                    decl.ROLE = keyword.role;
                    break;
                }
            }
            if (decl.ROLE > 0)
                vn_utils::put(5, "Fuzzy Logic: role [" + std::to_string(decl.ROLE) +
                                     "] for param g=" + std::to_string(g) + ", i=" + std::to_string(i));
        }
    }
}

Tvn_machine::~Tvn_machine() {
    vn_utils::put(2, "Tvn_machine.destroy()...");
    if (SOCKET.DESTROY && SOCKET.INSTANCE)
        SOCKET.DESTROY(SOCKET.INSTANCE);
    BUFOUT.reset();
    vn_utils::put(2, "Tvn_machine.destroy()...done.");
}

// Without a song the returned lock owns no mutex. The mutex is recursive, so code that already
// holds the song's lock can take it again.
std::unique_lock<std::recursive_mutex> Tvn_machine::lockSong() const {
    if (!SONG)
        return {};
    return std::unique_lock<std::recursive_mutex>(SONG->songLock);
}

// Null for a group above 3 or an index at or past the group's count; setParam and getParam test
// this before any use.
const tvn_param_info* Tvn_machine::declaration(std::uint8_t group, std::uint8_t index) const {
    if (group > 3 || !PARAMDECLS[group] || index >= PARAMDECLS[group]->NUM)
        return nullptr;
    return PARAMDECLS[group]->ITEM[index].get();
}

void Tvn_machine::setParam(std::uint8_t group, std::uint8_t voice, std::uint8_t index, std::int32_t value) {
    // Also called by the render loop's tick steps: the reports are composed
    // without allocating.
    const tvn_param_info* decl = declaration(group, index);
    if (!decl) {
        char text[96];
        std::snprintf(text, sizeof text,
                      "Tvn_machine.setParam(): param index out of range! (group=%d, index=%d)", group, index);
        vn_utils::putFromAnyThread(66, text);
        return;
    }
    // The no-value means "no change": nothing is set, and NEEDTICK is left as it was.
    if (value == decl->NOVAL)
        return;
    if (TYP == MT_MASTER && group == 1) {
        // The tempo is the song's: a master without one keeps nothing.
        if (SONG)
            SONG->setMasterGlobal(index, value);
    } else if (group == 0) {
        // For group 0 the voice argument picks the connection in this machine's list.
        if (!CONS || voice >= CONS->NUM) {
            vn_utils::putFromAnyThread(66, "Tvn_machine.setParam(): con index out of range!");
        } else if (index == 0) {
            // Example: 8192 / 16384 stores amplitude 0.5; the pan below turns 16384 into 0.5.
            CONS->ITEM[voice]->MULT.store(static_cast<float>(value) / 16384.0f, std::memory_order_relaxed);
        } else if (index == 1) {
            CONS->ITEM[voice]->POS.store(static_cast<float>(value) / 32768.0f, std::memory_order_relaxed);
        }
    } else if (group == 1) {
        if (SOCKET.READY && SOCKET.SETPARAM) {
            // Socket calls are made under the song's lock, so they cannot run alongside a render
            // of the song.
            const Tvn_songLock lock(*this);
            SOCKET.SETPARAM(SOCKET.INSTANCE, 1, 0, index, value);
        }
    } else if (group == 2) {
        if (voice >= VOICES) {
            vn_utils::putFromAnyThread(66, "Tvn_machine.setParam(): voice index out of range!");
        } else if (SOCKET.READY && SOCKET.SETPARAM) {
            const Tvn_songLock lock(*this);
            SOCKET.SETPARAM(SOCKET.INSTANCE, 2, voice, index, value);
        }
    }
    // Reached on every path past the no-value test, including a range report in group 0 or 2 and a
    // socket that is not ready; gotoTick_after clears it.
    NEEDTICK.store(true, std::memory_order_relaxed);
}

std::int32_t Tvn_machine::getParam(std::uint8_t group, std::uint8_t voice, std::uint8_t index) {
    if (!declaration(group, index)) {
        vn_utils::put(66, "Tvn_machine.getParam(): param index out of range! (group=" +
                              std::to_string(group) + ", index=" + std::to_string(index) + ")");
        return 0;
    }
    if (TYP == MT_MASTER && group == 1)
        return SONG->getMasterGlobal(index);
    if (group == 0) {
        if (!CONS || voice >= CONS->NUM) {
            vn_utils::put(66, "");
            return 0;
        }
        // Turns the stored float back into the parameter's scale, rounding to nearest. Example: an
        // amplitude of 0.75 reads as 12288.
        float value = index == 0 ? CONS->ITEM[voice]->MULT.load(std::memory_order_relaxed) * 16384.0f
                                 : CONS->ITEM[voice]->POS.load(std::memory_order_relaxed) * 32768.0f;
        // A NaN, an infinite value or one beyond 2e9 reads as 0 instead of overflowing the int32
        // conversion.
        return std::isfinite(value) && std::fabs(value) < 2e9f
                   ? static_cast<std::int32_t>(std::nearbyint(value))
                   : 0;
    }
    if (!SOCKET.READY || !SOCKET.GETPARAM)
        return 0;
    if (group == 1 || group == 2) {
        // The socket reads its last-value arrays atomically: the views poll
        // without taking the song's lock from the audio thread.
        return SOCKET.GETPARAM(SOCKET.INSTANCE, group, voice, index);
    }
    // Only group 3 (attributes) reaches here, so attribute reads take the song's lock.
    const Tvn_songLock lock(*this);
    return SOCKET.GETPARAM(SOCKET.INSTANCE, group, voice, index);
}

// Acts only on the first declaration with the role, searching group 0, then 1, then 2; each case
// returns after sending. Values are queued through vn_param_queue::sendParam rather than set
// directly, and the voice-less groups always use voice 0.
void Tvn_machine::setParamByRole(std::int32_t role, std::int32_t value, std::int32_t min, std::int32_t max) {
    for (std::uint8_t g = 0; g <= 2; ++g) {
        Tvn_paramDecls& list = *PARAMDECLS[g];
        for (std::uint16_t i = 0; i < list.NUM; ++i) {
            const tvn_param_info& decl = *list.ITEM[i];
            if (decl.ROLE != role)
                continue;
            const auto index = static_cast<std::uint8_t>(i);
            // Role 9 with 255 is a note-off. A global note gets 255. For a track note, only the
            // highest voice whose current value is not the no-value gets it.
            if (role == 9 && value == 255) {
                if (g != 2) {
                    vn_param_queue::sendParam(*this, g, 0, index, 255);
                    return;
                }
                for (std::int32_t v = std::int32_t{VOICES} - 1; v >= 0; --v) {
                    if (getParam(2, static_cast<std::uint8_t>(v), index) != decl.NOVAL) {
                        vn_param_queue::sendParam(*this, 2, static_cast<std::uint8_t>(v), index, 255);
                        break;
                    }
                }
            } else if (role == 9) {
                if (value < 0 || value >= 120)
                    return; // beyond the highest note byte
                // Note byte: octave in the high nibble, semitone + 1 in the low one. Example: 60
                // gives 5 x 16 + 0 + 1 = 81, and 119 gives 9 x 16 + 11 + 1 = 156.
                const std::int32_t note = (value / 12) * 16 + value % 12 + 1;
                if (g != 2) {
                    vn_param_queue::sendParam(*this, g, 0, index, note);
                    return;
                }
                if (VOICES == 0)
                    return;
                // The first free voice is taken (no-value, 0 or 255). Otherwise value % VOICES
                // picks one; example: 4 voices and note 61 use voice 1.
                std::int32_t target = value % VOICES;
                for (std::int32_t v = 0; v < VOICES; ++v) {
                    std::int32_t current = getParam(2, static_cast<std::uint8_t>(v), index);
                    if (current == decl.NOVAL || current == 0 || current == 255) {
                        target = v;
                        break;
                    }
                }
                vn_param_queue::sendParam(*this, 2, static_cast<std::uint8_t>(target), index, note);
            } else {
                // Maps value linearly from min..max onto the declaration's range; equal bounds
                // give MINVAL. Example: 64 of 0..127 onto 0..16384 is 1048576 / 127 = 8256.5
                // before rounding, so 8257.
                std::int32_t scaled = decl.MINVAL;
                if (max != min) {
                    double ratio = static_cast<double>((std::int64_t{value} - min) *
                                                       (std::int64_t{decl.MAXVAL} - decl.MINVAL)) /
                                   static_cast<double>(std::int64_t{max} - min);
                    double result = std::nearbyint(ratio) + decl.MINVAL;
                    // A result outside int32 throws ERangeError; a non-finite or huge one is
                    // turned into INT64_MAX so that it throws as well.
                    scaled = vn_errors::checkedNarrow<std::int32_t>(
                        std::isfinite(result) && std::fabs(result) < 9e18 ? static_cast<std::int64_t>(result)
                                                                          : INT64_MAX);
                }
                vn_param_queue::sendParam(*this, g, 0, index, scaled);
            }
            return;
        }
    }
}

void Tvn_machine::recordRealtimeByRole(std::int32_t, std::int32_t, std::int32_t, std::int32_t) {
    vn_utils::put(40, "record realtime currently disabled");
}

namespace {

// The context for vn_faultguard::run, which calls a void(void*) function.
struct TickCall {
    fSocketSetTime_before function; // both tick exports share the signature
    void* instance;
    std::uint32_t tick;
};

void callTick(void* context) {
    auto* call = static_cast<TickCall*>(context);
    call->function(call->instance, call->tick);
}

// Anything thrown out of setTime_after outside the exception classes: a fault
// of its own for the tick's run of faults.
constexpr int UNHANDLED_TICK_FAULT = -1;

// before selects the texts for slot 0 (setTime_before); slot 1 is setTime_after.
const char* faultSuffix(int fault, bool before) {
    switch (static_cast<vn_faultguard::Fault>(fault)) {
    case vn_faultguard::Fault::accessViolation:
        return before ? "] tick0: Acess violation " : "] tick: Acess violation ";
    case vn_faultguard::Fault::external:
        return before ? "] tick0: External Exception" : "] tick: External Exception";
    default:
        return before ? "] tick0: Exception fault fuq" : "] tick: Exception fault fuq";
    }
}

} // namespace

// The reports are composed without allocation: the tick calls run on the
// driver's thread while the song plays.
void Tvn_machine::tickFaulted(int call, int fault) {
    // Slot 0 is setTime_before and slot 1 setTime_after; each remembers the kind of fault it last
    // reported.
    const auto slot = static_cast<std::size_t>(call);
    char text[768];
    // A fault different from the slot's last one is reported at 60 and restarts the repeat count,
    // so alternating kinds are each reported.
    if (tickFault_[slot].exchange(fault, std::memory_order_relaxed) != fault) {
        tickRepeats_[slot].store(0, std::memory_order_relaxed);
        if (fault == UNHANDLED_TICK_FAULT)
            std::snprintf(
                text, sizeof text,
                "\r\n!! Exception in socket.setTime_after of machine [%s]! - unhandled exception\r\n",
                NAME.c_str());
        else
            std::snprintf(text, sizeof text, "!! EXCEPTION IN [%s] [%.255s%s", NAME.c_str(),
                          SOCKET.MACHINEINFO && SOCKET.MACHINEINFO->Name ? SOCKET.MACHINEINFO->Name : "",
                          faultSuffix(fault, call == 0));
        vn_utils::put(60, text);
        return;
    }
    // The same fault again: counted, and the count logged at 2, 4, 8, ... repeats.
    const std::uint32_t repeats = tickRepeats_[slot].fetch_add(1, std::memory_order_relaxed) + 1;
    // True when repeats is a power of two: 1, 2, 4 and 8 are logged, while 3 (3 & 2 = 2) is not.
    if ((repeats & (repeats - 1)) == 0) {
        std::snprintf(text, sizeof text, "[%s]: the same fault again in its tick, %u repeats so far",
                      NAME.c_str(), repeats);
        vn_utils::put(1, text);
    }
}

// A slot holding 0 has no run of faults to close, so clean ticks log nothing; the first clean tick
// after faults logs how many repeats there were.
void Tvn_machine::tickSucceeded(int call) {
    const auto slot = static_cast<std::size_t>(call);
    if (tickFault_[slot].load(std::memory_order_relaxed) == 0)
        return;
    tickFault_[slot].store(0, std::memory_order_relaxed);
    const std::uint32_t repeats = tickRepeats_[slot].exchange(0, std::memory_order_relaxed);
    char text[384];
    std::snprintf(text, sizeof text, "[%s]: ticks without fault again, after %u repeats of its fault",
                  NAME.c_str(), repeats);
    vn_utils::put(1, text);
}

// No try block here, unlike gotoTick_after: anything thrown leaves this call.
void Tvn_machine::gotoTick_before(std::uint32_t newTick) {
    if (!SOCKET.READY || !SOCKET.SETTIME_BEFORE)
        return;
    TickCall call{SOCKET.SETTIME_BEFORE, SOCKET.INSTANCE, newTick};
    vn_faultguard::Fault fault = vn_faultguard::run(callTick, &call);
    if (fault != vn_faultguard::Fault::none)
        tickFaulted(0, static_cast<int>(fault));
    else
        tickSucceeded(0);
}

// Exceptions thrown by the tick count as their own fault kind. NEEDTICK is cleared even when the
// socket is not ready.
void Tvn_machine::gotoTick_after(std::uint32_t newTick) {
    if (SOCKET.READY && SOCKET.SETTIME_AFTER) {
        TickCall call{SOCKET.SETTIME_AFTER, SOCKET.INSTANCE, newTick};
        try {
            vn_faultguard::Fault fault = vn_faultguard::run(callTick, &call);
            if (fault != vn_faultguard::Fault::none)
                tickFaulted(1, static_cast<int>(fault));
            else
                tickSucceeded(1);
        } catch (...) {
            tickFaulted(1, UNHANDLED_TICK_FAULT);
        }
    }
    NEEDTICK.store(false, std::memory_order_relaxed);
}

namespace {

// The audio calls: a processor fault is the guard's; an exception thrown out of
// the socket travels on to the render loop's handler, as without the guard.
struct OutputCall {
    fSocketGetOutput function;
    void* instance;
    std::int32_t frames;
    float* output;
    // The callbacks catch inside the guard and store the exception here, so it is not thrown
    // through the guard; the caller rethrows it afterwards.
    std::exception_ptr thrown;
};

struct InputCall {
    fSocketSetInput function;
    void* instance;
    std::int32_t frames;
    const float* samples;
    float amplitude;
    float pan;
    std::exception_ptr thrown;
};

void callOutput(void* context) {
    auto* call = static_cast<OutputCall*>(context);
    try {
        call->function(call->instance, call->frames, call->output);
    } catch (...) {
        call->thrown = std::current_exception();
    }
}

// size stays 0 unless the save export returns normally.
struct SaveCall {
    fSocketSave function;
    void* instance;
    void** data;
    std::uint32_t size;
    std::exception_ptr thrown;
};

void callSave(void* context) {
    auto* call = static_cast<SaveCall*>(context);
    try {
        call->size = call->function(call->instance, call->data);
    } catch (...) {
        call->thrown = std::current_exception();
    }
}

void callInput(void* context) {
    auto* call = static_cast<InputCall*>(context);
    try {
        call->function(call->instance, call->frames, call->samples, call->amplitude, call->pan);
    } catch (...) {
        call->thrown = std::current_exception();
    }
}

const char* faultName(int fault) {
    switch (static_cast<vn_faultguard::Fault>(fault)) {
    case vn_faultguard::Fault::accessViolation:
        return "Acess violation";
    case vn_faultguard::Fault::external:
        return "External Exception";
    default:
        return "Exception fault";
    }
}

} // namespace

// The exchange lets only the first fault of a machine be reported; later calls, and the audio and
// save calls that test BROKEN, do nothing.
void Tvn_machine::breakMachine(int fault, const char* routine, const char* message) {
    if (BROKEN.exchange(true, std::memory_order_relaxed))
        return;
    // An exception is named as the socket noted it (its number or text and the
    // machine's routine). Composed without allocation: this runs on the render thread.
    const bool noted =
        static_cast<vn_faultguard::Fault>(fault) == vn_faultguard::Fault::exception && *message;
    char text[768];
    std::snprintf(text, sizeof text,
                  "!! EXCEPTION IN [%.255s] [%.255s] %s: %s - the machine is silent from now on; save your "
                  "work and check the machine",
                  NAME.c_str(),
                  SOCKET.MACHINEINFO && SOCKET.MACHINEINFO->Name ? SOCKET.MACHINEINFO->Name : "", routine,
                  noted ? message : faultName(fault));
    vn_utils::postReport(66, text);
}

// Reports once per machine, however often it is called.
void Tvn_machine::reportNonFinite() {
    if (nonFiniteReported_.exchange(true, std::memory_order_relaxed))
        return;
    char text[768];
    std::snprintf(
        text, sizeof text,
        "!! [%.255s] [%.255s] work: the machine gives samples that are NaN or infinite; save your work "
        "and check the machine",
        NAME.c_str(), SOCKET.MACHINEINFO && SOCKET.MACHINEINFO->Name ? SOCKET.MACHINEINFO->Name : "");
    vn_utils::postReport(66, text);
}

void Tvn_machine::renderOutput(std::int32_t frames, float* output) {
    // A machine that is not ready, has no getOutput or is broken leaves the output buffer
    // untouched.
    if (!SOCKET.READY || !SOCKET.GETOUTPUT || BROKEN.load(std::memory_order_relaxed))
        return;
    OutputCall call{SOCKET.GETOUTPUT, SOCKET.INSTANCE, frames, output, nullptr};
    char message[256];
    message[0] = '\0';
    const vn_faultguard::Fault fault = vn_faultguard::run(callOutput, &call, message, sizeof message);
    // An exception thrown by the socket is rethrown before the fault is looked at, so it reaches
    // the caller even when the guard also saw a fault.
    if (call.thrown)
        std::rethrow_exception(call.thrown);
    if (fault == vn_faultguard::Fault::none)
        return;
    // After a fault the block is silenced: two floats per frame, with a negative frame count
    // treated as 0.
    std::fill_n(output, 2 * static_cast<std::size_t>(std::max(frames, 0)), 0.0f);
    breakMachine(static_cast<int>(fault), "work", message);
}

// Returns the byte count from the socket's save export; 0 when it is not ready, is broken or
// faults, and *data is then left as the export left it.
std::uint32_t Tvn_machine::saveData(void** data) {
    if (!SOCKET.READY || !SOCKET.SAVE || BROKEN.load(std::memory_order_relaxed))
        return 0;
    SaveCall call{SOCKET.SAVE, SOCKET.INSTANCE, data, 0, nullptr};
    char message[256];
    message[0] = '\0';
    const vn_faultguard::Fault fault = vn_faultguard::run(callSave, &call, message, sizeof message);
    if (call.thrown)
        std::rethrow_exception(call.thrown);
    if (fault == vn_faultguard::Fault::none)
        return call.size;
    breakMachine(static_cast<int>(fault), "save", message);
    return 0;
}

void Tvn_machine::renderInput(std::int32_t frames, const float* samples, float amplitude, float pan) {
    if (!SOCKET.READY || !SOCKET.SETINPUT || BROKEN.load(std::memory_order_relaxed))
        return;
    InputCall call{SOCKET.SETINPUT, SOCKET.INSTANCE, frames, samples, amplitude, pan, nullptr};
    char message[256];
    message[0] = '\0';
    const vn_faultguard::Fault fault = vn_faultguard::run(callInput, &call, message, sizeof message);
    if (call.thrown)
        std::rethrow_exception(call.thrown);
    // Unlike renderOutput, a faulting input call leaves the buffers as they are.
    if (fault != vn_faultguard::Fault::none)
        breakMachine(static_cast<int>(fault), "input", message);
}

// Returns the name as given when that file exists. Otherwise, when the file-name part holds bytes
// of 0x80 and up, it converts only that part from Windows-1252 to UTF-8 and uses the result if
// such a file exists; the folder part is never converted.
std::string vn_machine::libraryPathFound(const std::string& dllFullName) {
    if (vn_path::fileExists(dllFullName + MACHINE_LIBRARY_EXTENSION))
        return dllFullName;
    // Without a slash or backslash, find_last_of gives npos, and npos + 1 wraps to 0.
    const std::size_t name = dllFullName.find_last_of("/\\") + 1; // 0 without a folder
    const auto notAscii = [](char c) { return static_cast<unsigned char>(c) >= 0x80; };
    if (std::none_of(dllFullName.begin() + static_cast<std::ptrdiff_t>(name), dllFullName.end(), notAscii))
        return dllFullName;
    std::string utf8 = dllFullName.substr(0, name) + vn_utils::windows1252ToUtf8(dllFullName.substr(name));
    return vn_path::fileExists(utf8 + MACHINE_LIBRARY_EXTENSION) ? utf8 : dllFullName;
}

// Both paths are made canonical, so links and .. parts are resolved before comparing. The library
// counts as inside when every part of the Gear path begins its path and at least one part follows;
// the Gear folder itself and any path that cannot be resolved do not count.
bool vn_machine::libraryInGear(const std::string& gearFolder, const std::string& library) {
    std::error_code libraryError, gearError;
    const std::filesystem::path real = std::filesystem::canonical(vn_path::resolve(library), libraryError);
    const std::filesystem::path gear = std::filesystem::canonical(vn_path::resolve(gearFolder), gearError);
    if (libraryError || gearError || gear.empty())
        return false;
    const auto inside = std::mismatch(gear.begin(), gear.end(), real.begin(), real.end());
    return inside.first == gear.end() && inside.second != real.end();
}

std::uint32_t vn_machine::GetColor(std::int32_t num) {
    // Bands: 0..255 give base 1, 256..511 base 2, and 512 and up base 3.
    std::int32_t b = std::clamp(num / 256 + 1, 1, 3);
    std::uint32_t base = vn_utils::COL[static_cast<size_t>(b)];
    std::int32_t m = num % 256;
    std::int32_t red = static_cast<std::int32_t>(base & 0xFF);
    std::int32_t green = static_cast<std::int32_t>((base >> 8) & 0xFF);
    std::int32_t blue = static_cast<std::int32_t>((base >> 16) & 0xFF);
    // Example: num 10 has m 10, so red rises by 4 x 64 / 6 = 42 and blue by 2 x 64 / 4 = 32; green
    // changes only in band 2.
    red = std::min(255, red + ((m % 6) * 64) / 6);
    if (b == 2)
        green = std::min(255, green + ((m % 4) * 48) / 4);
    blue = std::min(255, blue + ((m % 4) * 64) / 4);
    // Packed as 0x00BBGGRR, red in the low byte.
    return static_cast<std::uint32_t>(blue * 65536 + green * 256 + red);
}
