/*
 * Keeps the machine index as two flat vectors, categories and machine entries, where parents and
 * machine lists name categories by position, so each category's id must equal its index. Entries
 * come from scanning a folder of libraries or from an "index" XML document that replaces
 * everything at once and puts the old contents back if reading throws. delCategory keeps ids equal
 * to positions by moving the last category into the gap and re-pointing every reference to it.
 * placeCategories turns the parent links into a parent-before-child order a tree can be built
 * from. shownCategory and unlistCategory fall back to the root (0) when a machine's list names no
 * real category.
 */
#include "vn_index.h"

#include "vn_errors.h"
#include "vn_path.h"
#include "vn_songxml.h"
#include "vn_utils.h"
#include "vn_xml.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace {

// name without a final ext (compared ignoring case) when the name is longer.
std::string withoutExtension(const std::string& name, std::string_view ext) {
    // A name no longer than ext is kept whole, so a file named just ".so" never becomes an empty
    // name.
    if (name.size() <= ext.size())
        return name;
    // The last ext.size() characters are compared after tolower, so "Delay.SO" without ".so" gives
    // "Delay".
    const std::string_view tail(name.data() + name.size() - ext.size(), ext.size());
    const bool same = std::equal(tail.begin(), tail.end(), ext.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
    return same ? name.substr(0, name.size() - ext.size()) : name;
}

// ".dll" is tried only when ".so" did not match, so at most one extension goes: "a.dll.so" gives
// "a.dll".
std::string withoutLibraryExtension(const std::string& name) {
    std::string shorter = withoutExtension(name, ".so");
    return shorter.size() == name.size() ? withoutExtension(name, ".dll") : shorter;
}

// Any exception from the conversion reaches fromXML, which puts the previous contents back and
// rethrows.
std::int32_t readInt(std::string_view text) {
    return vn_errors::checkedNarrow<std::int32_t>(vn_songxml::strToInt(text));
}

} // namespace

// The root must be id 0: delCategory refuses it, and unlistCategory and shownCategory fall back to
// it.
Tvn_index::Tvn_index() {
    addCategory("Index", -1);
}

Tvn_index::~Tvn_index() = default;

Tvn_index_category& Tvn_index::addCategory(const std::string& name, std::int32_t parent) {
    Tvn_index_category category;
    // The id is the size before the append, so it equals the new entry's position.
    category.id = static_cast<std::int32_t>(CATEGORIES.size());
    category.parent = parent;
    category.name = name;
    return CATEGORIES.emplace_back(std::move(category));
}

Tvn_index_machine& Tvn_index::addMachine(const std::string& name, std::int32_t category) {
    Tvn_index_machine machine;
    machine.name = name;
    machine.categories.push_back(category);
    return MACHINES.emplace_back(std::move(machine));
}

void Tvn_index::scanDirectory(const std::string& path, std::int32_t category, std::int32_t type) {
    // Directory order is arbitrary here: the entries are sorted by file name.
    std::vector<std::string> names;
    // Errors end the listing quietly: a missing or unreadable folder gives no entries, and an
    // error part-way keeps the names gathered so far.
    std::error_code error;
    for (std::filesystem::directory_iterator it(vn_path::resolve(path), error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        // Only names ending in ".so" in any case and longer than it, and only regular files; an
        // error from is_regular_file also stops the loop.
        if (withoutExtension(name, ".so").size() != name.size() && it->is_regular_file(error))
            names.push_back(name);
    }
    // Strings sort by bytes, so upper-case names come before lower-case ones.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        // The name keeps its extension; displayName strips it. path is joined without a separator,
        // so it must end with one.
        Tvn_index_machine& machine = addMachine(name, category);
        machine.comment = "from " + path + name;
        machine.type = type;
        machine.filename = path + name;
    }
}

bool Tvn_index::delCategory(std::int32_t id) {
    const auto count = static_cast<std::int32_t>(CATEGORIES.size());
    // The root and ids outside the vector are logged at level 66 and nothing changes.
    if (id <= 0 || id >= count) {
        vn_utils::put(66, "Tvn_index.delCategory: category #" + std::to_string(id) + " cannot be deleted");
        return false;
    }
    const std::int32_t last = count - 1;
    const std::int32_t parent = CATEGORIES[static_cast<std::size_t>(id)].parent;
    for (Tvn_index_category& category : CATEGORIES)
        if (category.id != id && category.parent == id)
            category.parent = parent;
    // The last category will move into slot id, so links to it are re-pointed first. With ids 0 to
    // 3, deleting 1 whose parent is 0: children of 1 go to 0, children of 3 now name 1, and
    // category 3 then lands at position 1.
    for (Tvn_index_category& category : CATEGORIES)
        if (category.parent == last)
            category.parent = id;
    // Removal comes before renaming, so a machine listed in the last category is not taken for one
    // listed in id and dropped.
    for (Tvn_index_machine& machine : MACHINES) {
        unlistCategory(machine.categories, id);
        std::replace(machine.categories.begin(), machine.categories.end(), last, id);
    }
    if (id != last)
        CATEGORIES[static_cast<std::size_t>(id)] = std::move(CATEGORIES.back());
    CATEGORIES.pop_back();
    if (id != last)
        CATEGORIES[static_cast<std::size_t>(id)].id = id;
    return true;
}

void Tvn_index::fromXML(const Tvn_xml_node& root, const std::string& gearFolder) {
    // A wrong root tag is logged at level 1 and leaves the index as it was.
    if (root.TAG != "index") {
        vn_utils::put(1, "Tvn_index.fromXML: root node not found");
        return;
    }
    std::vector<Tvn_index_category> categories;
    std::vector<Tvn_index_machine> machines;
    // The new contents build from empty, so the document's first category becomes id 0, the root;
    // the old ones wait here in case reading throws.
    std::swap(categories, CATEGORIES);
    std::swap(machines, MACHINES);
    try {
        if (const Tvn_xml_node* section = root.getChild("categories"))
            for (const auto& child : section->CHILD)
                if (child->TAG == "category")
                    addCategory(child->getAtt("name", "unnamed"), readInt(child->getAtt("parent", "-1")));
        if (const Tvn_xml_node* section = root.getChild("machines"))
            for (const auto& child : section->CHILD) {
                if (child->TAG != "machine")
                    continue;
                const std::string name = child->getAtt("name", "unnamed");
                const std::int32_t type = readInt(child->getAtt("type", "2"));
                const std::int32_t stability = readInt(child->getAtt("stability"));
                // Each loaded machine is listed in the root besides its listed ids; the ids are
                // not checked here, shownCategory handles out-of-range ones when shown.
                std::vector<std::int32_t> ids{0};
                if (const Tvn_xml_node* listed = child->getChild("categories"))
                    for (const auto& id : listed->CHILD)
                        if (id->TAG == "id")
                            ids.push_back(readInt(id->DATA));
                // The type is checked only after the ids are read, so a bad id number throws even
                // for a machine that would be left out.
                if (type != 1 && type != 2) {
                    vn_utils::put(66, "Tvn_index.fromXML: machine [" + name + "] has type " +
                                          std::to_string(type) + ", not 1 or 2; left out");
                    continue;
                }
                // Only the library's file name counts, looked for in the Gear folder.
                const std::string file = vn_path::extractFileName(child->getAtt("filename"));
                Tvn_index_machine& machine = addMachine(name, 0);
                machine.type = type;
                machine.stability = stability;
                machine.comment = child->getAtt("comment");
                // No filename attribute leaves filename empty, not the struct's default; otherwise
                // type 1 with file "delay.dll" gives gearFolder + "\Generators\delay.dll".
                machine.filename = file.empty()
                                       ? std::string()
                                       : gearFolder + (type == 1 ? "\\Generators\\" : "\\Effects\\") + file;
                machine.categories = std::move(ids);
            }
        // The root every fallback relies on.
        if (CATEGORIES.empty())
            addCategory("Index", -1);
    } catch (...) {
        // On any exception the partly built contents are discarded and the previous ones restored
        // before rethrowing.
        CATEGORIES = std::move(categories);
        MACHINES = std::move(machines);
        throw;
    }
}

std::vector<Tvn_index_placement> Tvn_index::placeCategories() const {
    const std::size_t count = CATEGORIES.size();
    std::vector<bool> placed(count, false);
    std::vector<Tvn_index_placement> order;
    // Each round places at least one category, by the passes or by the fallback, so the loop ends
    // after at most count rounds.
    while (order.size() < count) {
        // Passes over the list until one places nothing.
        for (bool progress = true; progress;) {
            progress = false;
            for (std::size_t i = 0; i < count; ++i) {
                const std::int32_t parent = CATEGORIES[i].parent;
                // A category waits while its parent is unplaced; a parent beyond the vector is
                // never placed, so such a category only gets in through the fallback. Any negative
                // parent is stored as -1.
                if (placed[i] || (parent >= 0 && (static_cast<std::size_t>(parent) >= count ||
                                                  !placed[static_cast<std::size_t>(parent)])))
                    continue;
                order.push_back({static_cast<std::int32_t>(i), parent < 0 ? -1 : parent});
                placed[i] = true;
                progress = true;
            }
        }
        // The first category still waiting for a parent that never comes goes
        // under the root; the passes then go on from it.
        for (std::size_t i = 0; i < count; ++i) {
            if (placed[i])
                continue;
            vn_utils::put(66, "Tvn_gui_indexview.buildTree: Parent node not found! Category [" +
                                  CATEGORIES[i].name + "] goes under the root.");
            // Under the root when the root is placed and is not this one, else top level. Example:
            // 0 root, 1 with parent 2, 2 with parent 1: the passes place 0 only, so 1 goes under 0
            // and the next passes place 2 under 1.
            order.push_back({static_cast<std::int32_t>(i), i == 0 || !placed[0] ? -1 : 0});
            placed[i] = true;
            break;
        }
    }
    return order;
}

std::int32_t Tvn_index::shownCategory(std::int32_t id) const {
    if (id >= 0 && static_cast<std::size_t>(id) < CATEGORIES.size())
        return id;
    vn_utils::put(6, "Tvn_gui_indexview.buildTree: no category #" + std::to_string(id) +
                         ", shown under the root");
    return 0;
}

void Tvn_index::unlistCategory(std::vector<std::int32_t>& categories, std::int32_t id) {
    // i does not advance after a removal because the entry moved in from the back must be checked
    // too: {3, 1, 3} without 3 becomes {1}. Order is not kept.
    for (std::size_t i = 0; i < categories.size();) {
        if (categories[i] == id) {
            categories[i] = categories.back();
            categories.pop_back();
        } else {
            ++i;
        }
    }
    // An empty list gets the root, so each machine stays listed somewhere.
    if (categories.empty())
        categories.push_back(0);
}

// displayName and libraryName strip the same way: one final ".so", else one final ".dll", in any
// case.
std::string Tvn_index::displayName(const std::string& name) {
    return withoutLibraryExtension(name);
}

std::string Tvn_index::libraryName(const std::string& filename) {
    return withoutLibraryExtension(filename);
}
