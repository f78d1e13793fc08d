#pragma once
// Small pointer and pixel helpers of the view tests.
#include <QApplication>
#include <QColor>
#include <QImage>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>
#include <cstdlib>

namespace uitest {

inline void click(QWidget* w, QPoint at = {}, Qt::MouseButton b = Qt::LeftButton)
{
    if (at.isNull())
        at = w->rect().center();
    QTest::mouseClick(w, b, Qt::NoModifier, at);
}

// A press, a move of a few pixels with the button held, and the release.
inline void pressMove(QWidget* w, QPoint at)
{
    QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, at);
    QMouseEvent move(QEvent::MouseMove, QPointF(at + QPoint(4, 3)), w->mapToGlobal(QPointF(at + QPoint(4, 3))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &move);
    QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, at + QPoint(4, 3));
}

// The widget of a window (or its child) under a window point.
inline QWidget* widgetAt(QWidget* window, QPoint at) { return window->childAt(at); }

inline bool near(const QColor& a, const QColor& b, int tol)
{
    return std::abs(a.red() - b.red()) <= tol && std::abs(a.green() - b.green()) <= tol
        && std::abs(a.blue() - b.blue()) <= tol;
}

inline QColor pixel(QWidget* w, QPoint at) { return w->grab().toImage().pixelColor(at); }

} // namespace uitest
