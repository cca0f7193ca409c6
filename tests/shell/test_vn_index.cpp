// The machine index: the Gear rebuild, the index file, categories and their
// placement in the tree.
#include "vantle_gui_startup.h"
#include "vn_errors.h"
#include "vn_index.h"
#include "vn_program_reset.h"
#include "vn_test_support.h"
#include "vn_xml.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Ids = std::vector<std::int32_t>;

// Writes the text after an XML declaration to index.xml in the folder, loads it, and moves the
// root node out of the parser so it outlives xml.
std::unique_ptr<Tvn_xml_node> parse(const vn_test::TempFolder& folder, const std::string& text) {
    const std::string file = folder.writeFile("index.xml", "<?xml version=\"1.0\"?>\n" + text);
    Tvn_xml xml;
    xml.loadFromFile(file);
    return std::move(xml.ROOT);
}

// Names in CATEGORIES order; for a fresh index this starts with the root 'Index'.
std::vector<std::string> categoryNames(const Tvn_index& index) {
    std::vector<std::string> names;
    for (const Tvn_index_category& category : index.CATEGORIES)
        names.push_back(category.name);
    return names;
}

class MachineIndex : public vn_test::EngineTest {
protected:
    MachineIndex() {
        // chdir makes the program folder current before each test; gear is the Gear folder inside
        // it.
        EXPECT_EQ(::chdir(programFolder.path().c_str()), 0);
        gear = programFolder.path() + "Gear";
    }

    // The lines of the log from the first one with that text on, as far as count.
    std::vector<std::string> linesFrom(const std::string& first, std::size_t count) const {
        std::vector<std::string> lines;
        bool started = false;
        for (const vn_test::LogEntry& entry : log.entries()) {
            // started latches on the first matching entry, so later lines are collected up to
            // count whatever their text.
            started = started || entry.text == first;
            if (started && lines.size() < count)
                lines.push_back(entry.text);
        }
        return lines;
    }

    vn_shell_test::CurrentFolderGuard currentFolder;
    std::string gear;
};

TEST_F(MachineIndex, WithoutAFileTheGearFoldersAreScannedInFileNameOrder) {
    programFolder.writeFile("Gear/Generators/Jeskola Bass 3.so", "");
    programFolder.writeFile("Gear/Generators/Bass.SO", "");
    programFolder.writeFile("Gear/Generators/readme.txt", "");
    programFolder.makeFolder("Gear/Generators/folder.so");
    programFolder.writeFile("Gear/Effects/HD HALYverb.so", "");

    const std::unique_ptr<Tvn_index> index = vantle_gui_startup::loadMachineIndex(gear);
    EXPECT_EQ(categoryNames(*index), (std::vector<std::string>{"Index", "Your Generators", "Your Effects"}));
    EXPECT_EQ(index->CATEGORIES[1].parent, 0);
    EXPECT_EQ(index->CATEGORIES[2].id, 2);
    ASSERT_EQ(index->MACHINES.size(), 3u);
    const std::string generators = gear + "\\Generators\\";
    const Tvn_index_machine& first = index->MACHINES[0];
    EXPECT_EQ(first.name, "Bass.SO");
    EXPECT_EQ(first.filename, generators + "Bass.SO");
    EXPECT_EQ(first.comment, "from " + generators + "Bass.SO");
    EXPECT_EQ(first.type, 1);
    EXPECT_EQ(first.stability, 100);
    EXPECT_EQ(first.categories, Ids{1});
    EXPECT_EQ(index->MACHINES[1].name, "Jeskola Bass 3.so");
    EXPECT_EQ(index->MACHINES[2].name, "HD HALYverb.so");
    EXPECT_EQ(index->MACHINES[2].type, 2);
    EXPECT_EQ(index->MACHINES[2].categories, Ids{2});

    // Up to six lines are asked for but only five follow, so nothing is logged after the rebuild
    // message.
    EXPECT_EQ(
        linesFrom("init: Searching for machine index (Vantle_index.xml)...", 6),
        (std::vector<std::string>{"init: Searching for machine index (Vantle_index.xml)...",
                                  "init: machine index not found, re-building new one from GEAR-Directory...",
                                  "init: machine index adding [" + generators + "]...",
                                  "init: machine index adding [" + gear + "\\Effects\\]...",
                                  "init: machine index rebuilded."}));
}

// An element other than category, like note, is skipped; a category without parent is top-level
// (-1), and one without name becomes 'unnamed'. Each machine starts in category 0, and its id
// elements follow with spaces trimmed, while skip is ignored.
TEST_F(MachineIndex, TheIndexFileIsReadAndItsLibrariesStayInTheGearFolder) {
    programFolder.writeFile(
        "Vantle_index.xml",
        "<?xml version=\"1.0\"?>\n<index>\n"
        "  <categories><category name=\"Root\"/><category parent=\"0\" name=\"Bass\"/><note/>"
        "<category parent=\"1\"/></categories>\n"
        "  <machines>\n"
        "    <machine name=\"Evil\" type=\"1\" stability=\"50\" comment=\"c\" "
        "filename=\"../../../lib/evil.so\">"
        "<categories><id>1</id><skip>5</skip><id> 9 </id></categories></machine>\n"
        "    <machine stability=\"100\" filename=\"C:\\Buzz\\Gear\\Effects\\Verb.dll\"/>\n"
        "    <machine name=\"Odd\" type=\"3\" stability=\"1\"/>\n"
        "  </machines>\n</index>\n");

    const std::unique_ptr<Tvn_index> index = vantle_gui_startup::loadMachineIndex(gear);
    EXPECT_EQ(categoryNames(*index), (std::vector<std::string>{"Root", "Bass", "unnamed"}));
    EXPECT_EQ(index->CATEGORIES[0].parent, -1);
    EXPECT_EQ(index->CATEGORIES[2].parent, 1);
    EXPECT_EQ(index->CATEGORIES[2].id, 2);
    ASSERT_EQ(index->MACHINES.size(), 2u);
    const Tvn_index_machine& evil = index->MACHINES[0];
    // Only the file name of filename is kept, placed in the Gear folder for the machine's type, so
    // the ../ steps and the Windows folder are dropped. A machine without type becomes an effect
    // (type 2).
    EXPECT_EQ(evil.filename, gear + "\\Generators\\evil.so");
    EXPECT_EQ(evil.stability, 50);
    EXPECT_EQ(evil.comment, "c");
    EXPECT_EQ(evil.categories, (Ids{0, 1, 9})); // an unknown id is kept
    const Tvn_index_machine& verb = index->MACHINES[1];
    EXPECT_EQ(verb.name, "unnamed");
    EXPECT_EQ(verb.type, 2);
    EXPECT_EQ(verb.filename, gear + "\\Effects\\Verb.dll");
    EXPECT_EQ(verb.categories, Ids{0});
    EXPECT_EQ(log.textsAtLeast(66).size(), 1u); // the machine of type 3
    EXPECT_TRUE(log.contains(0, "init: machine index loaded."));
    EXPECT_FALSE(log.contains(0, "init: machine index rebuilded."));
}

TEST_F(MachineIndex, AnUnreadableIndexFileIsReportedAndTheGearRebuilt) {
    programFolder.writeFile("Gear/Effects/Verb.so", "");
    programFolder.writeFile(
        "Vantle_index.xml",
        "<?xml version=\"1.0\"?>\n<index><categories><category parent=\"x\"/></categories></index>");
    // The parent 'x' makes the file unreadable: the single error names the file, and the Gear scan
    // builds the index instead.
    const std::unique_ptr<Tvn_index> index = vantle_gui_startup::loadMachineIndex(gear);
    EXPECT_EQ(categoryNames(*index), (std::vector<std::string>{"Index", "Your Generators", "Your Effects"}));
    ASSERT_EQ(index->MACHINES.size(), 1u);
    EXPECT_EQ(index->MACHINES[0].name, "Verb.so");
    const std::vector<std::string> errors = log.textsAtLeast(66);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("Vantle_index.xml"), std::string::npos) << errors[0];
    EXPECT_TRUE(log.contains(0, "init: machine index rebuilded."));
}

// A document that fails keeps the index as it was.
TEST_F(MachineIndex, FromXmlRefusesWhatIsNotAnIndex) {
    struct Case {
        const char* name;
        const char* document;
        bool raises;
    };
    const Case cases[] = {
        {"another root", "<song><categories><category name=\"A\"/></categories></song>", false},
        {"a parent that is no number", "<index><categories><category parent=\"one\"/></categories></index>",
         true},
        {"a type that is no number",
         "<index><machines><machine type=\"x\" stability=\"1\"/></machines></index>", true},
        {"no stability", "<index><machines><machine type=\"1\"/></machines></index>", true},
        {"an id that is no number",
         "<index><machines><machine stability=\"1\"><categories><id>b</id></categories></machine></machines>"
         "</index>",
         true},
        {"a parent beyond 32 bits",
         "<index><categories><category parent=\"4294967296\"/></categories></index>", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tvn_index index;
        // The index already holds the root, Kept and one machine, so any partial read would show
        // in the checks below.
        index.addCategory("Kept", 0);
        index.addMachine("kept.so", 1);
        const std::unique_ptr<Tvn_xml_node> root = parse(programFolder, c.document);
        ASSERT_NE(root, nullptr);
        log.clear();
        // Each failing document throws Evn_error and leaves the index untouched. A root other than
        // index is not an error; it is only logged at level 1 and ignored. 4294967296 is 2^32, too
        // large for 32 bits.
        if (c.raises)
            EXPECT_THROW(index.fromXML(*root, gear), Evn_error);
        else
            index.fromXML(*root, gear);
        EXPECT_EQ(categoryNames(index), (std::vector<std::string>{"Index", "Kept"}));
        ASSERT_EQ(index.MACHINES.size(), 1u);
        EXPECT_EQ(index.MACHINES[0].name, "kept.so");
        EXPECT_EQ(log.contains(1, "Tvn_index.fromXML: root node not found"), !c.raises);
    }
}

TEST_F(MachineIndex, AnIndexWithoutCategoriesKeepsItsRoot) {
    Tvn_index index;
    const std::unique_ptr<Tvn_xml_node> root = parse(programFolder, "<index><machines/></index>");
    index.fromXML(*root, gear);
    EXPECT_EQ(categoryNames(index), std::vector<std::string>{"Index"});
    EXPECT_TRUE(index.MACHINES.empty());
}

// Placement ends with every category placed once; those whose parent never
// comes go under the root, each reported once.
TEST_F(MachineIndex, CategoriesArePlacedEvenWithBrokenParents) {
    struct Case {
        const char* name;
        Ids parents; // of categories 1.. (the root is 0, parent -1)
        std::vector<Tvn_index_placement> placements;
        std::size_t reports;
    };
    const Case cases[] = {
        {"a child before its parent", {2, 0}, {{0, -1}, {2, 0}, {1, 2}}, 0},
        {"top-level categories", {-1, -5}, {{0, -1}, {1, -1}, {2, -1}}, 0},
        {"a missing parent", {7}, {{0, -1}, {1, 0}}, 1},
        {"its own parent", {1}, {{0, -1}, {1, 0}}, 1},
        {"a two-node cycle", {2, 1, 0}, {{0, -1}, {3, 0}, {1, 0}, {2, 1}}, 1},
        {"a cycle with a child", {2, 1, 2}, {{0, -1}, {1, 0}, {2, 1}, {3, 2}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tvn_index index;
        for (std::int32_t parent : c.parents)
            index.addCategory("c", parent);
        log.clear();
        // Parents are placed before their children: in 'a child before its parent', category 2
        // (parent 0) comes before 1 (parent 2), and negative parents are top-level. In the
        // two-node cycle, 1 and 2 point at each other and 3 hangs on 0. After 0 and 3 nothing else
        // can be placed, so 1 goes under the root with one report, and 2 then follows under 1.
        const std::vector<Tvn_index_placement> placements = index.placeCategories();
        ASSERT_EQ(placements.size(), c.placements.size());
        for (std::size_t i = 0; i < placements.size(); ++i) {
            EXPECT_EQ(placements[i].category, c.placements[i].category) << i;
            EXPECT_EQ(placements[i].parent, c.placements[i].parent) << i;
        }
        EXPECT_EQ(log.textsAtLeast(66).size(), c.reports);
    }
}

TEST_F(MachineIndex, AnUnknownCategoryIdShowsUnderTheRoot) {
    Tvn_index index;
    index.addCategory("A", 0);
    // A known id is shown as itself without logging. 2 is past the last category and -1 and 2^30
    // are out of range, so each falls back to the root 0 with one log entry at level 6.
    EXPECT_EQ(index.shownCategory(1), 1);
    EXPECT_TRUE(log.entries().empty());
    for (std::int32_t id : {2, -1, 1 << 30}) {
        log.clear();
        EXPECT_EQ(index.shownCategory(id), 0);
        ASSERT_EQ(log.entries().size(), 1u);
        EXPECT_EQ(log.entries()[0].level, 6);
    }
}

// After a delete every category's id is its position, and every parent and
// machine list still names the same category.
TEST_F(MachineIndex, DeletingACategoryKeepsIdsEqualToPositions) {
    struct Case {
        const char* name;
        std::int32_t deleted;
        bool done;
        std::vector<std::string> names;
        Ids parents;
        std::vector<Ids> machineCategories;
    };
    // Index(0) <- A(1) <- B(2); A <- D(4) <- C(3). Machines: [2], [4, 1], [0], [2, 4].
    const Case cases[] = {
        {"the root", 0, false, {"Index", "A", "B", "C", "D"}, {-1, 0, 1, 4, 1}, {{2}, {4, 1}, {0}, {2, 4}}},
        {"no such id", 5, false, {"Index", "A", "B", "C", "D"}, {-1, 0, 1, 4, 1}, {{2}, {4, 1}, {0}, {2, 4}}},
        {"a negative id",
         -1,
         false,
         {"Index", "A", "B", "C", "D"},
         {-1, 0, 1, 4, 1},
         {{2}, {4, 1}, {0}, {2, 4}}},
        {"the last one", 4, true, {"Index", "A", "B", "C"}, {-1, 0, 1, 1}, {{2}, {1}, {0}, {2}}},
        {"one in the middle", 2, true, {"Index", "A", "D", "C"}, {-1, 0, 1, 2}, {{0}, {2, 1}, {0}, {2}}},
        {"a parent of others", 1, true, {"Index", "D", "B", "C"}, {-1, 0, 0, 1}, {{2}, {1}, {0}, {2, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tvn_index index;
        index.addCategory("A", 0);
        index.addCategory("B", 1);
        index.addCategory("C", 4);
        index.addCategory("D", 1);
        index.addMachine("m0", 2);
        // addMachine returns the machine, so a second category can be appended to its list.
        index.addMachine("m1", 4).categories.push_back(1);
        index.addMachine("m2", 0);
        index.addMachine("m3", 2).categories.push_back(4);
        log.clear();
        // Refused ids (the root, past the end, negative) return false with one report and change
        // nothing. Otherwise the last category moves into the gap: deleting B (2) puts D at 2, so
        // C's parent 4 becomes 2. Children of the deleted category move to its parent, and machine
        // lists drop its id and renumber the moved one. A list left empty gets the root: m0 [2]
        // becomes [0], and m1 [4, 1] becomes [2, 1].
        EXPECT_EQ(index.delCategory(c.deleted), c.done);
        EXPECT_EQ(log.textsAtLeast(66).size(), c.done ? 0u : 1u);
        EXPECT_EQ(categoryNames(index), c.names);
        for (std::size_t i = 0; i < index.CATEGORIES.size(); ++i) {
            EXPECT_EQ(index.CATEGORIES[i].id, static_cast<std::int32_t>(i));
            EXPECT_EQ(index.CATEGORIES[i].parent, c.parents[i]) << i;
        }
        for (std::size_t i = 0; i < index.MACHINES.size(); ++i)
            EXPECT_EQ(index.MACHINES[i].categories, c.machineCategories[i]) << i;
    }
}

TEST(MachineIndexNames, LibraryExtensionsAreDroppedForTheTreeAndTheMachineList) {
    const std::pair<const char*, const char*> cases[] = {{"Jeskola Bass 3.so", "Jeskola Bass 3"},
                                                         {"Verb.DLL", "Verb"},
                                                         {"x.dll.so", "x.dll"},
                                                         {".so", ".so"},
                                                         {"Bass", "Bass"},
                                                         {"a.dllx", "a.dllx"}};
    for (const auto& [name, shown] : cases)
        EXPECT_EQ(Tvn_index::displayName(name), shown) << name;
    const std::pair<const char*, const char*> files[] = {
        {"Gear\\Generators\\Bass.so", "Gear\\Generators\\Bass"},
        {"Gear\\Effects\\Verb.Dll", "Gear\\Effects\\Verb"},
        {"nil://", "nil://"}};
    for (const auto& [file, library] : files)
        EXPECT_EQ(Tvn_index::libraryName(file), library) << file;
}

} // namespace
