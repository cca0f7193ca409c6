/*
 * Shows HTML help pages. showHelp turns a topic into a path in helpFolder, refuses names that are
 * not plain file names or files that are missing, and first hands the page to the desktop through
 * openUrl. Only when that fails does it build or reuse an in-program QTextBrowser window. The
 * module-level browser pointer is the shared state: it stays set while that window exists and
 * becomes null once the window is closed and deleted.
 */
#include "vantle_gui_help.h"

#include "vantle_form.h"
#include "vantle_gui.h"
#include "vn_gui_dialogs.h"
#include "vn_path.h"
#include "vn_utils.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

namespace vantle_gui_help {

namespace {

// A QPointer, so it becomes null when the help window (its parent) is deleted on close;
// helpBrowser and the next openHelpWindow rely on this.
QPointer<QTextBrowser> browser;

QUrl pageUrl(const std::string& path) {
    return QUrl::fromLocalFile(QString::fromStdString(vn_path::resolve(path)));
}

// The help window: a row of Back, Forward and Contents above the page. It
// belongs to the main window (when there is one) and goes with it.
QTextBrowser* openHelpWindow() {
    // An open help window is reused rather than duplicated.
    if (browser)
        return browser;
    // A Qt::Window child of the main form: a separate top-level window that is deleted along with
    // the form.
    auto* window = new QWidget(vantle_gui::program().form, Qt::Window);
    vn_gui_dialogs::stayOnTop(*window);
    window->setObjectName(QStringLiteral("helpWindow"));
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QStringLiteral("Vantle Help"));
    window->resize(720, 560);
    auto* back = new QPushButton(QStringLiteral("< &Back"), window);
    auto* forward = new QPushButton(QStringLiteral("&Forward >"), window);
    auto* contents = new QPushButton(QStringLiteral("&Contents"), window);
    back->setObjectName(QStringLiteral("helpBack"));
    forward->setObjectName(QStringLiteral("helpForward"));
    contents->setObjectName(QStringLiteral("helpContents"));
    browser = new QTextBrowser(window);
    browser->setObjectName(QStringLiteral("helpBrowser"));
    browser->setOpenExternalLinks(true);
    // Both start disabled and are switched later by the browser's backwardAvailable and
    // forwardAvailable signals.
    back->setEnabled(false);
    forward->setEnabled(false);
    QObject::connect(back, &QPushButton::clicked, browser, &QTextBrowser::backward);
    QObject::connect(forward, &QPushButton::clicked, browser, &QTextBrowser::forward);
    QObject::connect(contents, &QPushButton::clicked, browser,
                     [] { browser->setSource(pageUrl(helpFolder() + "index.html")); });
    QObject::connect(browser, &QTextBrowser::backwardAvailable, back, &QPushButton::setEnabled);
    QObject::connect(browser, &QTextBrowser::forwardAvailable, forward, &QPushButton::setEnabled);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(back);
    buttons->addWidget(forward);
    buttons->addWidget(contents);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(window);
    layout->addLayout(buttons);
    layout->addWidget(browser);
    return browser;
}

void showInHelpWindow(const std::string& path) {
    QTextBrowser* pages = openHelpWindow();
    const QUrl page = pageUrl(path);
    if (pages->source() != page)
        pages->setSource(page);
    // window() is the top-level help window; showing, raising and activating bring it to the front
    // even if it was already open.
    QWidget* window = pages->window();
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace

std::string helpFolder() {
    return vn_path::programFolder() + "help/";
}

void showHelp(const std::string& topic) {
    // An empty topic gives helpFolder() + "index.html"; a topic "a.html" gives helpFolder() +
    // "a.html".
    const std::string page = topic.empty() ? "index.html" : topic;
    const std::string path = helpFolder() + page;
    // A topic never leads out of the help folder.
    if (!vn_path::isPlainFileName(page) || !vn_path::fileExists(path)) {
        vn_utils::put(66, "help file [" + path + "] not found");
        return;
    }
    // A viewer that took the page ends the call here.
    if (vn_gui_dialogs::openUrl(vn_path::resolve(path)))
        return;
    // Logged at level 1 rather than 66, since the page is still shown.
    vn_utils::put(1, "help file [" + path +
                         "]: no viewer for HTML pages was found, showing it in the help window");
    showInHelpWindow(path);
}

QTextBrowser* helpBrowser() {
    return browser;
}

} // namespace vantle_gui_help
