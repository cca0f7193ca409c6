// The splash window: a picture with a one-line status text, shown while the
// engine starts.
#pragma once

#include <QWidget>

#include <string>

class QLabel;

class TsplashForm : public QWidget {
    Q_OBJECT
public:
    explicit TsplashForm(QWidget* parent = nullptr);

    // The picture (358 x 200); a click closes the window.
    QLabel* Image1 = nullptr;
    // The status line at the bottom, 24 high.
    QLabel* Label1 = nullptr;

    // Label1's caption := text, painted at once (also while the start-up runs on
    // the GUI thread); pending events are not processed.
    void setStatus(const std::string& text);
    std::string status() const;

    void Image1Click();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
