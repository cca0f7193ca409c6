#include "vantle_gui_saved.h"

#include "vantle_form.h"
#include "vantle_gui.h"
#include "vn_machine.h"
#include "vn_machines.h"
#include "vn_messagebox.h"
#include "vn_path.h"
#include "vn_song.h"
#include "vn_xml.h"

#include <bit>
#include <mutex>
#include <string_view>

namespace vantle_gui_saved {

namespace {

constexpr std::uint64_t FNV_OFFSET = 14695981039346656037ull;
constexpr std::uint64_t FNV_PRIME = 1099511628211ull;

std::uint64_t addByte(std::uint64_t digest, std::uint8_t byte) {
    return (digest ^ byte) * FNV_PRIME;
}

std::uint64_t addBytes(std::uint64_t digest, std::string_view bytes) {
    for (const char c : bytes)
        digest = addByte(digest, static_cast<std::uint8_t>(c));
    return digest;
}

std::uint64_t addNumber(std::uint64_t digest, float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8)
        digest = addByte(digest, static_cast<std::uint8_t>(bits >> shift));
    return digest;
}

// The song's XML without what playing changes.
std::string savedText(Tvn_song& song) {
    Tvn_xml xml;
    xml.ROOT = song.asXML();
    for (auto& child : xml.ROOT->CHILD) {
        if (child->TAG == "hostInfo")
            std::erase_if(child->ATT, [](const Tvn_xml_attribute& a) { return a.KEY == "pos"; });
        if (child->TAG == "machines")
            for (auto& machine : child->CHILD)
                std::erase_if(machine->CHILD, [](const auto& part) { return part->TAG == "paramVals"; });
    }
    return xml.getData("");
}

} // namespace

std::uint64_t songDigest(Tvn_song& song) {
    std::lock_guard lock(song.songLock);
    std::uint64_t digest = addBytes(FNV_OFFSET, savedText(song));
    const Tvn_machines& machines = *song.MACHINES;
    for (std::int32_t i = 0; i < machines.NUM; ++i) {
        const Tvn_machine& machine = *machines.ITEM[static_cast<std::size_t>(i)];
        digest = addNumber(addNumber(digest, machine.X), machine.Y);
    }
    return digest;
}

void markSaved(vantle_gui::Tvn_program& program, const std::string& fileName) {
    if (!program.song)
        return;
    program.savedDigest = songDigest(*program.song);
    program.savedFileName = fileName;
}

bool hasUnsavedChanges(vantle_gui::Tvn_program& program) {
    return program.song && program.savedDigest && *program.savedDigest != songDigest(*program.song);
}

std::string songName(const vantle_gui::Tvn_program& program) {
    if (!program.savedFileName.empty())
        return vn_path::extractFileName(program.savedFileName);
    return program.song ? program.song->NAME : std::string();
}

bool mayQuit(Tvantle_form& form) {
    vantle_gui::Tvn_program& program = vantle_gui::program();
    if (!hasUnsavedChanges(program))
        return true;
    switch (vn_messagebox::show("Save changes to " + songName(program) + "?", GUI_VERSION,
                                vn_messagebox::MB_YESNOCANCEL | vn_messagebox::MB_ICONQUESTION)) {
    case vn_messagebox::IDYES:
        form.saveAsActionExecute();
        return !hasUnsavedChanges(program);
    case vn_messagebox::IDNO:
        return true;
    default:
        return false;
    }
}

} // namespace vantle_gui_saved
