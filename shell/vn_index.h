// The machine index: a tree of categories holding the machine entries the user
// adds to the song from the index browser. Kept in memory for the run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class Tvn_xml_node;

struct Tvn_index_category {
    std::int32_t id = 0;      // its position in CATEGORIES
    std::int32_t parent = -1; // negative: top level
    std::string name;
};

struct Tvn_index_machine {
    std::string name; // scanned entries: the library's file name with its extension
    std::string filename = "nil://";
    std::string comment;
    std::int32_t type = -1; // 1 generator, 2 effect
    std::int32_t stability = 100;
    std::vector<std::int32_t> categories; // ids of the categories that list it
};

// Where a category is shown: under the category at position parent, or at the
// top level (parent -1).
struct Tvn_index_placement {
    std::int32_t category = 0;
    std::int32_t parent = -1;
};

class Tvn_index {
public:
    std::vector<Tvn_index_category> CATEGORIES;
    std::vector<Tvn_index_machine> MACHINES;

    // The index with its root category "Index" (id 0).
    Tvn_index();
    virtual ~Tvn_index();

    // Appends a category whose id is its position; the reference holds until
    // the next category is added.
    Tvn_index_category& addCategory(const std::string& name, std::int32_t parent);
    // Appends a machine entry listed in category; the reference holds until the
    // next machine is added.
    Tvn_index_machine& addMachine(const std::string& name, std::int32_t category);
    // One entry of the given type for every machine library (*.so) in path (which
    // ends with a separator), in file-name order.
    void scanDirectory(const std::string& path, std::int32_t category, std::int32_t type);
    // Removes a category: its sub-categories move to its parent, machines listed
    // only there go to the root, and the last category takes its place with
    // every reference to it re-pointed, so ids stay equal to positions. The root
    // (0) and ids that name no category are refused (false).
    bool delCategory(std::int32_t id);
    // Replaces the contents from a document's root element "index". Libraries
    // are looked for by their file name in gearFolder's Generators or Effects
    // (by type). Raises EConvertError (and keeps the index as it was) for a
    // number that is not one.
    void fromXML(const Tvn_xml_node& root, const std::string& gearFolder);

    // The categories in the order the tree places them. A category whose parent
    // never gets a place (missing, itself, part of a cycle) goes under the root,
    // reported once at level 66.
    std::vector<Tvn_index_placement> placeCategories() const;
    // The category a machine's id shows it under: the id when it names a
    // category, else the root with a level-6 line.
    std::int32_t shownCategory(std::int32_t id) const;
    // Removes every occurrence of id from a machine's categories (the last entry
    // takes its place each time); a machine left without one goes to the root.
    static void unlistCategory(std::vector<std::int32_t>& categories, std::int32_t id);
    // The name the tree shows: without a final ".so" or ".dll".
    static std::string displayName(const std::string& name);
    // The library path Tvn_machines.Add takes: filename without its extension.
    static std::string libraryName(const std::string& filename);
};
