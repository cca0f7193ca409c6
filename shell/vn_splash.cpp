/*
 * Shows a frameless, always-on-top splash window: a picture painted in code, with a status line
 * laid over its bottom strip. Startup code writes progress text through setStatus, which repaints
 * at once. A left click released over the picture closes the window. The picture's label receives
 * clicks through an event filter, and the status label lets mouse events pass through to it.
 */
#include "vn_splash.h"

#include "vn_guard.h"
#include "vn_utils.h"

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>

namespace {

constexpr int SPLASH_WIDTH = 358;
constexpr int SPLASH_HEIGHT = 200;
// The status label fills the bottom 24 pixels of the 200-pixel picture.
constexpr int STATUS_HEIGHT = 24;

// The splash picture: a dark gradient with the program's name.
QPixmap splashPicture() {
    QPixmap picture(SPLASH_WIDTH, SPLASH_HEIGHT);
    QPainter painter(&picture);
    QLinearGradient gradient(0, 0, 0, SPLASH_HEIGHT);
    gradient.setColorAt(0.0, QColor(0x30, 0x38, 0x48));
    gradient.setColorAt(1.0, QColor(0x10, 0x10, 0x18));
    painter.fillRect(picture.rect(), gradient);
    painter.setPen(QColor(0x50, 0x60, 0x78));
    for (int x = 0; x < SPLASH_WIDTH; x += 12)
        painter.drawLine(x, 150, x, 150 - (x * 37 % 60));
    QFont title("DejaVu Sans");
    title.setPixelSize(48);
    title.setBold(true);
    painter.setFont(title);
    painter.setPen(QColor(0xF0, 0xF0, 0xF0));
    painter.drawText(QRect(0, 30, SPLASH_WIDTH, 80), Qt::AlignCenter, QStringLiteral("Vantle"));
    QFont subtitle("DejaVu Sans");
    subtitle.setPixelSize(13);
    painter.setFont(subtitle);
    painter.setPen(QColor(0xB0, 0xB8, 0xC8));
    painter.drawText(QRect(0, 100, SPLASH_WIDTH, 24), Qt::AlignCenter, QStringLiteral("tracker"));
    return picture;
}

} // namespace

TsplashForm::TsplashForm(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("splashForm"));
    setWindowTitle(QStringLiteral("About Vantle"));
    setFixedSize(SPLASH_WIDTH, SPLASH_HEIGHT);
    setAutoFillBackground(true);
    QPalette grey = palette();
    grey.setColor(QPalette::Window, QColor(0xC0, 0xC0, 0xC0));
    // Grey window background, shown wherever the picture does not cover.
    setPalette(grey);

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(0, 0, SPLASH_WIDTH, SPLASH_HEIGHT);
    Image1->setPixmap(splashPicture());
    // Clicks on the picture reach this window's eventFilter.
    Image1->installEventFilter(this);

    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(0, SPLASH_HEIGHT - STATUS_HEIGHT, SPLASH_WIDTH, STATUS_HEIGHT);
    Label1->setAlignment(Qt::AlignCenter);
    Label1->setWordWrap(true);
    Label1->setAttribute(Qt::WA_TranslucentBackground);
    QPalette white = Label1->palette();
    white.setColor(QPalette::WindowText, Qt::white);
    Label1->setPalette(white);
    Label1->setText(QStringLiteral("."));
    // Clicks on the status line reach the picture below.
    Label1->setAttribute(Qt::WA_TransparentForMouseEvents);

    // Centres on the primary screen's free area; with no screen the window keeps its default
    // position.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TsplashForm::setStatus(const std::string& text) {
    // Text is taken as Latin-1, matching status(), which converts back the same way.
    Label1->setText(QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
    // Show the text now, also while the start-up keeps the GUI thread busy. Only
    // the label is painted: handling pending events here would let a key run a
    // handler in the middle of whatever logged the line (a song load, say).
    Label1->repaint();
}

std::string TsplashForm::status() const {
    return Label1->text().toLatin1().toStdString();
}

void TsplashForm::Image1Click() {
    close();
}

bool TsplashForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Image1 && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // The release must be the left button and inside the picture, so pressing and dragging off
        // before letting go does not close.
        if (mouse->button() == Qt::LeftButton && Image1->rect().contains(mouse->position().toPoint())) {
            vn_gui::guarded([this] { Image1Click(); });
            // The consumed release goes no further.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
