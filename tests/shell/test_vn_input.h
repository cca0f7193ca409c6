// Synthetic input for the toolkit tests: mouse, wheel and key events sent straight
// to a widget, as the event loop would deliver them.
#pragma once

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>

namespace vn_test_input {

inline void mouse(QWidget* widget, QEvent::Type type, QPoint at, Qt::MouseButton button,
                  Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QMouseEvent event(type, QPointF(at), QPointF(widget->mapToGlobal(at)), button, buttons, modifiers);
    QApplication::sendEvent(widget, &event);
}

inline void press(QWidget* widget, QPoint at, Qt::MouseButton button = Qt::LeftButton,
                  Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    mouse(widget, QEvent::MouseButtonPress, at, button, button, modifiers);
}

inline void release(QWidget* widget, QPoint at, Qt::MouseButton button = Qt::LeftButton,
                    Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    mouse(widget, QEvent::MouseButtonRelease, at, button, Qt::NoButton, modifiers);
}

inline void doubleClick(QWidget* widget, QPoint at, Qt::MouseButton button = Qt::LeftButton,
                        Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    mouse(widget, QEvent::MouseButtonDblClick, at, button, button, modifiers);
}

inline void move(QWidget* widget, QPoint at, Qt::MouseButtons buttons = Qt::NoButton,
                 Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    mouse(widget, QEvent::MouseMove, at, Qt::NoButton, buttons, modifiers);
}

inline void click(QWidget* widget, QPoint at, Qt::MouseButton button = Qt::LeftButton) {
    press(widget, at, button);
    release(widget, at, button);
}

inline void enter(QWidget* widget, QPoint at = QPoint(1, 1)) {
    QEnterEvent event{QPointF(at), QPointF(at), QPointF(widget->mapToGlobal(at))};
    QApplication::sendEvent(widget, &event);
}

inline void leave(QWidget* widget) {
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(widget, &event);
}

inline void wheel(QWidget* widget, QPoint at, int delta, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWheelEvent event(QPointF(at), QPointF(widget->mapToGlobal(at)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      modifiers, Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
}

inline void key(QWidget* widget, int qtKey, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                const QString& text = QString(), QEvent::Type type = QEvent::KeyPress) {
    QKeyEvent event(type, qtKey, modifiers, text);
    QApplication::sendEvent(widget, &event);
}

} // namespace vn_test_input
