#pragma once

#include "floatingwindow.h"

#include <QColor>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QVariantMap>

#include <memory>

class QQuickItem;
class QQuickView;
class QVariantAnimation;

namespace quorvi {

class ViewEngine;

// One floating window whose content is a view file: the Look up button, the
// definition panel or the toast. Placed in Quorvi coordinates; see-through
// around its shape (with the shape's shadows) where a compositing manager
// runs, and cut to its shape where none does, so no black margins or corners
// show; faded in on show. The view's root gets the property "translucent"
// to know which.
class FloatingView : public QObject
{
    Q_OBJECT
public:
    // The visible part of the window: its rectangle inset by `inset` on
    // every side, with corners of `radius`.
    struct Shape {
        double inset = 0;
        double radius = 0;
    };

    static constexpr int kFadeInMs = 150;

    FloatingView(const ViewEngine *views, const QString &file, QVariantMap properties, FloatingWindowKind kind,
                 Shape shape, QObject *parent = nullptr);
    ~FloatingView() override;

    // False when the file did not load (the errors are on standard error).
    bool isValid() const { return m_view != nullptr; }
    QQuickView *window() const { return m_view.get(); }
    QQuickItem *rootItem() const;
    bool isTranslucent() const { return m_translucent; }

    // The window's colour where it cannot be see-through: the colour of the
    // shape's edge, so its smoothed outline blends into the right colour.
    void setOpaqueColor(const QColor &color);

    QRectF frame() const { return m_frame; }
    // Moves and sizes the window (Quorvi coordinates) and recuts its shape.
    void setFrame(const QRectF &frame);

    // Fades in over kFadeInMs, ease-out, where a compositing manager can
    // show it.
    void show(bool fadeIn = true);
    // Hides the window at once, without a fade.
    void close();

    // Whether a point (Quorvi coordinates) lies on the window.
    bool contains(QPointF point) const;

    // Whether a point (Quorvi coordinates) lies in one of this application's
    // windows on screen that take clicks, other than `except`.
    static bool inOtherWindowOfOurs(QPointF point, const QWindow *except);

private:
    void setFade(double opacity);
    void applyMask();

    std::unique_ptr<QQuickView> m_view;
    FloatingWindowKind m_kind;
    Shape m_shape;
    bool m_translucent = false;
    QRectF m_frame;
    QVariantAnimation *m_fade = nullptr;
};

} // namespace quorvi
