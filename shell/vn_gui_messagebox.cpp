/*
 * Installed as vn_messagebox's handler, show presents a box at once on the GUI thread and writes
 * to stderr without an application. From any other thread it queues the message and returns the
 * posted default at once. Queued messages merge when text, caption and flags are identical, stop
 * growing at MAX_PENDING, and are shown one by one by drain, which runs queued on the
 * application's thread. The presenter that replaces the QMessageBox is swapped under the same
 * mutex as the queue.
 */
#include "vn_gui_messagebox.h"

#include "vn_canvas.h"
#include "vn_gui_dialogs.h"
#include "vn_messagebox.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QThread>

#include <cstdio>
#include <deque>
#include <mutex>

namespace vn_gui_messagebox {

namespace {

using namespace vn_messagebox;

// count is the number of identical posts merged into this entry; dropped counts posts refused
// while the queue was full, charged to the last entry.
struct Pending {
    std::string text;
    std::string caption;
    int flags = 0;
    int count = 1;
    int dropped = 0;
};

std::mutex mutex;
std::deque<Pending> queue;
bool drainPosted = false;
Presenter presenter;
// A box's exec runs a nested event loop, in which a second drain can start; this flag sends that
// drain back at once.
bool showing = false; // GUI thread only

QString boxText(const std::string& text) {
    QString result = vn_canvas::fromBytes(text);
    // \r\n is folded first so it becomes one newline, not two; pendingText's \r\r separators
    // become a blank line.
    result.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    result.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return result;
}

int showDialog(const std::string& text, const std::string& caption, int flags) {
    // On the heap: the window it belongs to may go while it is open.
    const vn_gui_dialogs::OwnedDialog<QMessageBox> owned(new QMessageBox(vn_gui_dialogs::dialogParent()));
    QMessageBox& box = *owned;
    box.setWindowTitle(vn_canvas::fromBytes(caption));
    box.setTextFormat(Qt::PlainText);
    box.setText(boxText(text));
    vn_gui_dialogs::stayOnTop(box);
    // The low nibble selects the buttons and the high nibble the icon; unlisted values give a
    // plain OK box without an icon.
    switch (flags & 0x0F) {
    case MB_OKCANCEL:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        break;
    case MB_YESNO:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        break;
    case MB_YESNOCANCEL:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        break;
    default:
        box.setStandardButtons(QMessageBox::Ok);
        break;
    }
    switch (flags & 0xF0) {
    case 0x10:
        box.setIcon(QMessageBox::Critical);
        break;
    case 0x20:
        box.setIcon(QMessageBox::Question);
        break;
    case 0x30:
        box.setIcon(QMessageBox::Warning);
        break;
    case 0x40:
        box.setIcon(QMessageBox::Information);
        break;
    default:
        break;
    }
    box.exec();
    // A box whose parent went while it was open, or one closed without a standard button, answers
    // as a posted box would.
    if (!owned)
        return postedResult(flags);
    switch (box.standardButton(box.clickedButton())) {
    case QMessageBox::Cancel:
        return IDCANCEL;
    case QMessageBox::Yes:
        return IDYES;
    case QMessageBox::No:
        return IDNO;
    case QMessageBox::Ok:
        return IDOK;
    default:
        return postedResult(flags);
    }
}

int present(const std::string& text, const std::string& caption, int flags) {
    Presenter current;
    {
        std::lock_guard lock(mutex);
        current = presenter;
    }
    return current ? current(text, caption, flags) : showDialog(text, caption, flags);
}

bool onGuiThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

// Shows the waiting boxes one after another (GUI thread). A drain that starts while
// a box is open leaves the rest to the running one.
void drain() {
    {
        std::lock_guard lock(mutex);
        // Cleared before the loop, so a post made during this drain schedules a fresh one.
        drainPosted = false;
    }
    if (showing)
        return;
    showing = true;
    for (;;) {
        Pending next;
        {
            std::lock_guard lock(mutex);
            if (queue.empty())
                break;
            next = std::move(queue.front());
            queue.pop_front();
        }
        try {
            present(pendingText(next.text, next.count, next.dropped), next.caption, next.flags);
        } catch (...) {
            // A failing presenter must not end the drain with showing set.
        }
    }
    showing = false;
}

void post(std::string_view text, std::string_view caption, int flags) {
    std::lock_guard lock(mutex);
    for (Pending& waiting : queue) {
        if (waiting.text == text && waiting.caption == caption && waiting.flags == flags) {
            ++waiting.count;
            return;
        }
    }
    if (queue.size() >= MAX_PENDING) {
        ++queue.back().dropped;
        return;
    }
    queue.push_back(Pending{std::string(text), std::string(caption), flags, 1, 0});
    if (!drainPosted) {
        drainPosted = true;
        // Queued on the application object, drain runs later in the GUI thread's event loop;
        // drainPosted keeps at most one such call pending.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { drain(); }, Qt::QueuedConnection);
    }
}

} // namespace

void install() {
    vn_messagebox::setHandler(&show);
}

void uninstall() {
    vn_messagebox::setHandler(nullptr);
}

int postedResult(int flags) {
    switch (flags & 0x0F) {
    case MB_OK:
        return IDOK;
    case MB_YESNO:
        // Example: a posted Yes/No box answers IDNO, OK/Cancel and Yes/No/Cancel answer IDCANCEL,
        // and a plain OK box answers IDOK.
        return IDNO;
    default:
        return IDCANCEL;
    }
}

int show(std::string_view text, std::string_view caption, int flags) {
    if (!QCoreApplication::instance()) {
        // No application (yet or any more): the text goes to the error output.
        std::string line = std::string(caption) + ": " + std::string(text) + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        return postedResult(flags);
    }
    if (onGuiThread())
        return present(std::string(text), std::string(caption), flags);
    post(text, caption, flags);
    return postedResult(flags);
}

void setPresenter(Presenter next) {
    std::lock_guard lock(mutex);
    presenter = std::move(next);
}

std::size_t pendingCount() {
    std::lock_guard lock(mutex);
    return queue.size();
}

std::string pendingText(const std::string& text, int count, int dropped) {
    std::string result = text;
    // Example: count 3 and dropped 2 append "(3 times)" and "(2 further messages not shown)", each
    // after \r\r.
    if (count > 1)
        result += "\r\r(" + std::to_string(count) + " times)";
    if (dropped > 0)
        result += "\r\r(" + std::to_string(dropped) + " further messages not shown)";
    return result;
}

} // namespace vn_gui_messagebox
