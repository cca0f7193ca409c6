// The machine index browser: the program's machine index as a tree with a
// quick-search box; a double click or Enter on a machine adds it to the song.
#pragma once

#include "vn_control.h"

#include <cstdint>
#include <string>
#include <vector>

class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;
class Tvn_index;
struct Tvn_index_machine;
class Tvn_popup;

class Tvn_gui_indexview : public Tvn_control {
    Q_OBJECT
public:
    explicit Tvn_gui_indexview(QObject* owner = nullptr);

    // Gives the layout the factory of panel type "indx".
    static void registerView();

    QTreeWidget* tree = nullptr;
    Tvn_popup* popup = nullptr; // the tree's context menu
    QLineEdit* searchBox = nullptr;
    // One node per category (by position), one per machine and category shown.
    std::vector<QTreeWidgetItem*> categoryNodes;
    std::vector<QTreeWidgetItem*> machineNodes;

    // Rebuilds the tree from the program's machine index.
    void buildTree();
    // Starts a new search: empties the search box and puts the focus into it,
    // bringing the browser's window to the front (the machine graph's double click).
    void focusSearch();
    // Adds the machine of the selected node to the song (nothing for a category).
    void addSelectedMachine();
    // The keys released in the search box or the tree (virtual-key codes).
    void searchKeys(std::uint16_t key, bool fromSearchBox);

    // Rebuilds the context menu (run as it opens).
    void onPopUp();
    // The menu's commands; target is a category id.
    void newSubCategory();
    void copyTo(std::int32_t target);
    void moveTo(std::int32_t target);
    void deleteSelected();

    // What a node stands for: a category or a machine entry (by index).
    static bool isMachineNode(const QTreeWidgetItem* node);
    static std::int32_t categoryOf(const QTreeWidgetItem* node);
    static std::int32_t machineOf(const QTreeWidgetItem* node);

protected:
    void Paint() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void search(std::int32_t start, std::int32_t direction);
    // The search box's text as the search compares it.
    std::string searchKey() const;
    // Whether the search finds key in node's text.
    static bool matches(const QTreeWidgetItem* node, const std::string& key);
    std::vector<QTreeWidgetItem*> nodesInOrder() const;
    // The last key pressed in the search box or the tree, and where.
    QObject* pressedIn = nullptr;
    int pressedKey = 0;
    // The machine entry of a machine node, or null with level 66 "(none) selected".
    Tvn_index_machine* entryOf(const QTreeWidgetItem* node);
};
