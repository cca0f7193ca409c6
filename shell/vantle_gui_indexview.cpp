/*
 * Shows the machine index as a tree: a search box above it and a context menu to edit the index's
 * categories. buildTree reads program().machineIndex and makes one node per category and one node
 * for each category a machine is listed in. Item data roles record the kind of node, its shown
 * category and its machine entry. Key presses and releases on the box and the tree are paired in
 * eventFilter and passed to searchKeys, which moves through the nodes in pre-order and keeps the
 * last hit's position in the tree's "searchTag" property. Double click or Enter adds the current
 * machine to the song. Each menu command changes the index and then rebuilds the tree.
 */
#include "vantle_gui_indexview.h"

#include "vantle_gui.h"
#include "vantle_gui_config.h"
#include "vantle_gui_popup.h"
#include "vn_edit.h"
#include "vn_guard.h"
#include "vn_gui_dialogs.h"
#include "vn_index.h"
#include "vn_keys.h"
#include "vn_machine.h"
#include "vn_machines.h"
#include "vn_path.h"
#include "vn_pattern.h"
#include "vn_render.h"
#include "vn_sequence.h"
#include "vn_socket_api.h"
#include "vn_song.h"
#include "vn_types.h"
#include "vn_utils.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include <algorithm>
#include <string>

namespace {

// Category nodes store false under KIND_ROLE and nothing under MACHINE_ROLE, so machineOf gives -1
// for them.
constexpr int KIND_ROLE = Qt::UserRole;         // true for a machine node
constexpr int CATEGORY_ROLE = Qt::UserRole + 1; // the category shown (its id)
constexpr int MACHINE_ROLE = Qt::UserRole + 2;  // the machine entry's index

// Placeholder shown while the box is empty and unfocused; focusing in clears it when the trimmed
// text equals it.
const char* const SEARCH_TEXT = "Quick Search";

std::string textOf(const QTreeWidgetItem* node) {
    return vn_canvas::toBytes(node->text(0));
}

// Base and Window are both set, and auto-fill is turned on, so the line edit and the tree's
// background take the colour.
void setColours(QWidget* widget, TColor background, TColor text) {
    QPalette colours = widget->palette();
    colours.setColor(QPalette::Base, vn_canvas::toQColor(background));
    colours.setColor(QPalette::Window, vn_canvas::toQColor(background));
    colours.setColor(QPalette::Text, vn_canvas::toQColor(text));
    widget->setPalette(colours);
    widget->setAutoFillBackground(true);
}

} // namespace

Tvn_gui_indexview::Tvn_gui_indexview(QObject* owner) : Tvn_control(owner) {
    searchBox = new QLineEdit(this);
    searchBox->setText(QString::fromLatin1(SEARCH_TEXT));
    searchBox->setToolTip(QStringLiteral("Search for a machine"));
    searchBox->setFixedHeight(20);
    setColours(searchBox, vn_utils::COL[2], vn_utils::COL[0]);
    // Both widgets send their events through eventFilter, which drives focus colours and the
    // search keys.
    searchBox->installEventFilter(this);

    tree = new QTreeWidget(this);
    tree->setHeaderHidden(true);
    tree->setFrameShape(QFrame::NoFrame);
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    setColours(tree, vn_utils::COL[3], vn_utils::COL[0]);
    tree->installEventFilter(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(searchBox);
    layout->addWidget(tree);
    popup = new Tvn_popup(this);
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    // The menu is rebuilt on every request so that it lists the index's current categories.
    connect(tree, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        vn_gui::guarded([this] { onPopUp(); });
        popup->popup(tree->viewport()->mapToGlobal(at));
    });
    connect(tree, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem*, int) { vn_gui::guarded([this] { addSelectedMachine(); }); });
}

void Tvn_gui_indexview::registerView() {
    // Registers the view with the configuration under the key "indx".
    vantle_gui_config::setViewFactory("indx", [](QObject* owner) { return new Tvn_gui_indexview(owner); });
}

bool Tvn_gui_indexview::isMachineNode(const QTreeWidgetItem* node) {
    return node && node->data(0, KIND_ROLE).toBool();
}

// -1 for null; for a machine node, the category it is shown under rather than any stored id.
std::int32_t Tvn_gui_indexview::categoryOf(const QTreeWidgetItem* node) {
    return node ? node->data(0, CATEGORY_ROLE).toInt() : -1;
}

std::int32_t Tvn_gui_indexview::machineOf(const QTreeWidgetItem* node) {
    return isMachineNode(node) ? node->data(0, MACHINE_ROLE).toInt() : -1;
}

void Tvn_gui_indexview::buildTree() {
    tree->clear();
    // categoryNodes is indexed by category position and filled in placeCategories order; a place
    // whose parent is not yet filled finds nullptr and goes to the top level.
    categoryNodes.clear();
    machineNodes.clear();
    const Tvn_index* index = vantle_gui::program().machineIndex.get();
    if (!index)
        return;
    categoryNodes.assign(index->CATEGORIES.size(), nullptr);
    for (const Tvn_index_placement& place : index->placeCategories()) {
        QTreeWidgetItem* parent =
            place.parent < 0 ? nullptr : categoryNodes[static_cast<std::size_t>(place.parent)];
        auto* node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
        if (parent)
            parent->setExpanded(true);
        node->setText(0,
                      vn_canvas::fromBytes(index->CATEGORIES[static_cast<std::size_t>(place.category)].name));
        node->setData(0, KIND_ROLE, false);
        node->setData(0, CATEGORY_ROLE, place.category);
        categoryNodes[static_cast<std::size_t>(place.category)] = node;
    }
    for (std::size_t m = 0; m < index->MACHINES.size(); ++m) {
        const Tvn_index_machine& machine = index->MACHINES[m];
        // A machine listed in several categories gets one node in each. For example, categories
        // {1, 4} give two nodes, both with MACHINE_ROLE m.
        for (const std::int32_t id : machine.categories) {
            // The node is filed under, and tagged with, the shown category, so copy, move and
            // delete later act on that id.
            const std::int32_t shown = index->shownCategory(id);
            auto* node = new QTreeWidgetItem(categoryNodes[static_cast<std::size_t>(shown)]);
            node->setText(0, vn_canvas::fromBytes(Tvn_index::displayName(machine.name)));
            node->setData(0, KIND_ROLE, true);
            node->setData(0, CATEGORY_ROLE, shown);
            node->setData(0, MACHINE_ROLE, static_cast<int>(m));
            machineNodes.push_back(node);
        }
    }
    // A rebuilt tree restarts searching from position 0.
    tree->setProperty("searchTag", 0);
}

void Tvn_gui_indexview::focusSearch() {
    // A new search starts empty, also in a browser that floats in its own window.
    searchBox->clear();
    QWidget* frame = window();
    if (frame->isMinimized())
        frame->showNormal();
    frame->raise();
    frame->activateWindow();
    searchBox->setFocus(Qt::OtherFocusReason);
}

void Tvn_gui_indexview::addSelectedMachine() {
    vantle_gui::Tvn_program& program = vantle_gui::program();
    const Tvn_index* index = program.machineIndex.get();
    QTreeWidgetItem* node = tree->currentItem();
    const std::int32_t m = machineOf(node);
    // A category node gives m = -1, so double-clicking one does nothing.
    if (!index || !program.song || m < 0 || static_cast<std::size_t>(m) >= index->MACHINES.size())
        return;
    const Tvn_index_machine& entry = index->MACHINES[static_cast<std::size_t>(m)];
    vn_utils::put(10, "Tvn_gui_indexview: Adding [" + textOf(node) + "]  - mach.name=[" + entry.name +
                          "], mach.filename=[" + entry.filename + "], typ=[" + std::to_string(entry.type) +
                          "]");
    Tvn_song& song = *program.song;
    // RenderOff holds for the rest of the call, while the song is changed.
    vn_render::RenderOff silence(&song);
    const std::string library = Tvn_index::libraryName(entry.filename);
    // Only generator and effect entries whose library file exists are added; anything else is
    // reported at level 66.
    if ((entry.type != MT_GENERATOR && entry.type != MT_EFFECT) ||
        !vn_path::fileExists(library + MACHINE_LIBRARY_EXTENSION)) {
        vn_utils::put(66, "Tvn_gui_indexview: cannot add [" + entry.name + "]: no machine library [" +
                              library + MACHINE_LIBRARY_EXTENSION + "]");
        return;
    }
    Tvn_machine* machine = vn_edit::addMachine(song, static_cast<std::uint8_t>(entry.type), library);
    for (QWidget* view : {program.machView.data(), program.seqView.data()})
        if (view)
            view->update();
    // sequencesChanged is emitted only when addMachine returned a machine.
    if (machine)
        emit program.sequencesChanged(machine);
}

std::vector<QTreeWidgetItem*> Tvn_gui_indexview::nodesInOrder() const {
    std::vector<QTreeWidgetItem*> nodes;
    // Pre-order over all items, collapsed ones included; a node's position here is what searchTag
    // stores.
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        nodes.push_back(*it);
    return nodes;
}

std::string Tvn_gui_indexview::searchKey() const {
    // The cleaned text, at most 255 characters, is what matches looks for.
    return vn_utils::cleanString(vn_canvas::toBytes(searchBox->text())).substr(0, 255);
}

bool Tvn_gui_indexview::matches(const QTreeWidgetItem* node, const std::string& key) {
    // An empty key never matches; only the file-name part of the node's text is cleaned and
    // searched.
    return node && !key.empty() &&
           vn_utils::cleanString(vn_path::extractFileName(textOf(node))).find(key) != std::string::npos;
}

// Scanning starts one step past start. For example, search(0, 1) tests positions 1, 2 and so on;
// the first hit becomes the only selected and current item, and its position is stored.
void Tvn_gui_indexview::search(std::int32_t start, std::int32_t direction) {
    const std::string key = searchKey();
    if (key.empty())
        return;
    const std::vector<QTreeWidgetItem*> nodes = nodesInOrder();
    const auto count = static_cast<std::int32_t>(nodes.size());
    for (std::int32_t i = start + direction; i > 0 && i < count; i += direction) {
        if (matches(nodes[static_cast<std::size_t>(i)], key)) {
            tree->clearSelection();
            tree->setCurrentItem(nodes[static_cast<std::size_t>(i)]);
            tree->setProperty("searchTag", i);
            return;
        }
    }
}

void Tvn_gui_indexview::searchKeys(std::uint16_t key, bool fromSearchBox) {
    setColours(searchBox, vn_utils::COL[2], vn_utils::COL[0]);
    const std::int32_t tag = tree->property("searchTag").toInt();
    const auto count = static_cast<std::int32_t>(nodesInOrder().size());
    switch (key) {
    case VK_UP:
    case VK_DOWN:
        // Up and Down continue from the last hit. For example, tag 3 with Down scans from position
        // 4.
        if (tag >= 0 && tag < count - 1)
            search(tag, key == VK_UP ? -1 : 1);
        break;
    case VK_RETURN:
        // In the search box Enter adds what the text finds, never a node that an
        // earlier text left selected.
        if (!fromSearchBox || matches(tree->currentItem(), searchKey()))
            addSelectedMachine();
        // After Enter, and after any other key, the search restarts from the top, so every key
        // typed refines the hit.
        search(0, 1);
        break;
    default:
        search(0, 1);
        break;
    }
}

bool Tvn_gui_indexview::eventFilter(QObject* watched, QEvent* event) {
    if (watched == searchBox && event->type() == QEvent::FocusIn) {
        vn_gui::guarded([this] {
            if (vn_utils::trim(vn_canvas::toBytes(searchBox->text())) == SEARCH_TEXT)
                searchBox->clear();
            setColours(searchBox, vn_utils::COL[5], vn_utils::COL[0]);
        });
    } else if (watched == searchBox && event->type() == QEvent::FocusOut) {
        vn_gui::guarded([this] {
            if (vn_utils::trim(vn_canvas::toBytes(searchBox->text())).empty())
                searchBox->setText(QString::fromLatin1(SEARCH_TEXT));
            setColours(searchBox, vn_utils::COL[2], vn_utils::COL[0]);
        });
    } else if ((watched == searchBox || watched == tree) && event->type() == QEvent::KeyPress) {
        // The press is remembered so that only a release in the same widget, of the same key, is
        // acted on.
        pressedIn = watched;
        pressedKey = static_cast<QKeyEvent*>(event)->key();
    } else if ((watched == searchBox || watched == tree) && event->type() == QEvent::KeyRelease) {
        // Only the release of a key pressed here: the Enter that closed a dialog
        // is released over the tree, and must not add a machine.
        const auto* keyEvent = static_cast<QKeyEvent*>(event);
        if (pressedIn == watched && pressedKey == keyEvent->key()) {
            pressedIn = nullptr;
            // The Qt key is mapped to the VK codes that searchKeys compares.
            const std::uint16_t key = vn_keys::mapKeyEvent(*keyEvent).Key;
            vn_gui::guarded([this, key, watched] { searchKeys(key, watched == searchBox); });
        }
    }
    // Events are always passed on, so the box still receives typing and the tree its navigation.
    return Tvn_control::eventFilter(watched, event);
}

void Tvn_gui_indexview::onPopUp() {
    popup->clear();
    const Tvn_index* index = vantle_gui::program().machineIndex.get();
    if (!index)
        return;
    // Builds a submenu listing every category with its id as the Tag; the chosen item's Tag is
    // passed to command through the member pointer.
    auto categories = [this, index](const std::string& caption,
                                    void (Tvn_gui_indexview::*command)(std::int32_t)) {
        Tvn_menuItem* item = popup->addItem(caption, true, {}, 0);
        for (const Tvn_index_category& category : index->CATEGORIES)
            item->Add(popup->addItem(
                category.name, true,
                [this, command](QObject* sender) {
                    if (const auto* chosen = qobject_cast<Tvn_menuItem*>(sender))
                        (this->*command)(chosen->Tag);
                },
                category.id));
        popup->Add(item);
    };
    categories("&Copy to category", &Tvn_gui_indexview::copyTo);
    categories("&Move to category", &Tvn_gui_indexview::moveTo);
    popup->Add(popup->addItem(
        "&Delete", true, [this](QObject*) { deleteSelected(); }, 0));
    popup->Add(popup->addItem("-", true, {}, 0));
    popup->Add(popup->addItem(
        "&New sub-category", true, [this](QObject*) { newSubCategory(); }, 0));
}

Tvn_index_machine* Tvn_gui_indexview::entryOf(const QTreeWidgetItem* node) {
    Tvn_index* index = vantle_gui::program().machineIndex.get();
    const std::int32_t m = machineOf(node);
    // Anything but a valid machine node is reported as "(none) selected" at level 66 and gives
    // nullptr.
    if (!index || m < 0 || static_cast<std::size_t>(m) >= index->MACHINES.size()) {
        vn_utils::put(66, "(none) selected");
        return nullptr;
    }
    return &index->MACHINES[static_cast<std::size_t>(m)];
}

void Tvn_gui_indexview::newSubCategory() {
    Tvn_index* index = vantle_gui::program().machineIndex.get();
    const QTreeWidgetItem* node = tree->currentItem();
    if (!index || !node)
        return;
    vn_utils::put(10, isMachineNode(node) ? "mach selected" : "cat selected");
    // A machine node's category is the one it is shown under.
    const std::int32_t parent = categoryOf(node);
    const std::optional<std::string> name = vn_gui_dialogs::inputQuery("Create Category", "Name", "Sub");
    // A cancelled dialog leaves the index and the tree unchanged.
    if (!name)
        return;
    index->addCategory(*name, parent);
    buildTree();
}

void Tvn_gui_indexview::copyTo(std::int32_t target) {
    Tvn_index* index = vantle_gui::program().machineIndex.get();
    if (!index)
        return;
    // A selected category node is copied as a new category named "<name> copy" under target; a
    // machine node gains target once. For example, {2} with target 5 becomes {2, 5}, and copying
    // it again leaves {2, 5}.
    for (const QTreeWidgetItem* node : tree->selectedItems()) {
        if (!isMachineNode(node)) {
            vn_utils::put(10, "cat selected");
            const std::int32_t id = categoryOf(node);
            if (id >= 0 && static_cast<std::size_t>(id) < index->CATEGORIES.size())
                index->addCategory(index->CATEGORIES[static_cast<std::size_t>(id)].name + " copy", target);
            continue;
        }
        vn_utils::put(10, "mach selected");
        if (target < 0 || static_cast<std::size_t>(target) >= index->CATEGORIES.size()) {
            vn_utils::put(66, "error obtaining dest. category from popup");
            // An invalid target, or a node without an entry, stops the loop; the nodes already
            // handled keep their changes and the tree is still rebuilt.
            break;
        }
        Tvn_index_machine* entry = entryOf(node);
        if (!entry)
            break;
        if (std::find(entry->categories.begin(), entry->categories.end(), target) == entry->categories.end())
            entry->categories.push_back(target);
    }
    buildTree();
}

void Tvn_gui_indexview::moveTo(std::int32_t target) {
    Tvn_index* index = vantle_gui::program().machineIndex.get();
    if (!index)
        return;
    const auto count = static_cast<std::int32_t>(index->CATEGORIES.size());
    if (target < 0 || target >= count) {
        vn_utils::put(66, "error obtaining dest. category from popup");
        return;
    }
    for (const QTreeWidgetItem* node : tree->selectedItems()) {
        if (!isMachineNode(node)) {
            vn_utils::put(10, "cat selected");
            const std::int32_t id = categoryOf(node);
            // The target must not lie in the category's own subtree.
            bool inside = false;
            // The walk follows parent links upward from the target. For example, with id 3 and
            // target 7 whose parent is 3, the walk reaches 3 and the move is refused. steps ends
            // the walk after count links even if the parents loop.
            for (std::int32_t at = target, steps = 0; at >= 0 && at < count && steps <= count; ++steps) {
                if (at == id) {
                    inside = true;
                    break;
                }
                at = index->CATEGORIES[static_cast<std::size_t>(at)].parent;
            }
            if (inside) {
                vn_utils::put(66,
                              "Tvn_gui_indexview: a category cannot move into itself or its sub-categories");
                continue;
            }
            index->CATEGORIES[static_cast<std::size_t>(id)].parent = target;
            continue;
        }
        vn_utils::put(10, "mach selected");
        Tvn_index_machine* entry = entryOf(node);
        if (!entry)
            break;
        // For example, {2, 5} moved from 2 to 5 becomes {5, 5} after replace and {5} after the
        // removal below.
        std::replace(entry->categories.begin(), entry->categories.end(), categoryOf(node), target);
        // Listed once under the target.
        const auto first = std::find(entry->categories.begin(), entry->categories.end(), target);
        entry->categories.erase(std::remove(std::next(first), entry->categories.end(), target),
                                entry->categories.end());
    }
    buildTree();
}

void Tvn_gui_indexview::deleteSelected() {
    Tvn_index* index = vantle_gui::program().machineIndex.get();
    // Only the current item is acted on, not the whole selection.
    const QTreeWidgetItem* node = tree->currentItem();
    if (!index || !node)
        return;
    if (!isMachineNode(node)) {
        vn_utils::put(10, "cat selected");
        index->delCategory(categoryOf(node));
    } else {
        vn_utils::put(10, "mach selected");
        Tvn_index_machine* entry = entryOf(node);
        if (!entry)
            return;
        // The machine is unlisted only from the category it is shown under; any other listings
        // stay.
        Tvn_index::unlistCategory(entry->categories, categoryOf(node));
    }
    buildTree();
}

void Tvn_gui_indexview::Paint() {
    Tvn_canvas& canvas = Canvas();
    canvas.Brush.Color = Color();
    canvas.FillRect(ClientRect());
    canvas.TextOut(10, 10, "index view here");
}
