/*
 * Hashes what a save keeps of a song into 64 bits with FNV-1a: first the text of its XML, without
 * the hostInfo pos attribute and each machine's paramVals element, then each machine's X and Y as
 * raw float bits in machine order. The same kept content always hashes the same bytes.
 */
#include "vn_song_digest.h"

#include "vn_machine.h"
#include "vn_machines.h"
#include "vn_param_queue.h"
#include "vn_song.h"
#include "vn_xml.h"

#include <bit>
#include <string_view>

namespace vn_song_digest {

namespace {

constexpr std::uint64_t FNV_OFFSET = 14695981039346656037ull;
constexpr std::uint64_t FNV_PRIME = 1099511628211ull;

// One FNV-1a step: xor the byte in, then multiply by the prime, wrapping modulo 2^64.
std::uint64_t addByte(std::uint64_t digest, std::uint8_t byte) {
    return (digest ^ byte) * FNV_PRIME;
}

std::uint64_t addBytes(std::uint64_t digest, std::string_view bytes) {
    for (const char c : bytes)
        digest = addByte(digest, static_cast<std::uint8_t>(c));
    return digest;
}

// Feeds the float's four bytes low byte first, so the exact bit pattern counts: 0.0 and -0.0 give
// different digests.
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
    // Only direct children of the root are looked at: the hostInfo element loses pos, and each
    // child of machines loses its paramVals elements.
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
    vn_param_queue::applyWaiting(song);
    // Read as the song file's writer reads: what only this thread changes needs
    // no lock, and the values the driver's thread writes are read atomically.
    std::uint64_t digest = addBytes(FNV_OFFSET, savedText(song));
    const Tvn_machines& machines = *song.MACHINES;
    // X then Y of every machine, in index order, after the whole XML text.
    for (std::int32_t i = 0; i < machines.NUM; ++i) {
        const Tvn_machine& machine = *machines.ITEM[static_cast<std::size_t>(i)];
        digest = addNumber(addNumber(digest, machine.X), machine.Y);
    }
    return digest;
}

} // namespace vn_song_digest
