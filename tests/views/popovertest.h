#pragma once

// Helpers for the popover's view tests: an appearance to switch by hand,
// and looking into the drawn item tree.

#include <QImage>
#include <QObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>
#include <QTest>
#include <QtQuickTest/quicktest.h>

namespace quorvi::test {

// Light or dark as a test sets it; the views read `dark` only.
class TestAppearance : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)
public:
    explicit TestAppearance(bool dark = false, QObject *parent = nullptr)
        : QObject(parent)
        , m_dark(dark)
    {}
    bool dark() const { return m_dark; }
    void setDark(bool dark)
    {
        if (dark == m_dark)
            return;
        m_dark = dark;
        emit darkChanged();
    }
signals:
    void darkChanged();

private:
    bool m_dark;
};

// The first item of that object name under `root`, visible or not.
inline QQuickItem *findItem(QQuickItem *root, const QString &name)
{
    if (!root)
        return nullptr;
    if (root->objectName() == name)
        return root;
    const auto children = root->childItems();
    for (QQuickItem *child : children) {
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}

// The first visible item of that object name.
inline QQuickItem *findVisibleItem(QQuickItem *root, const QString &name)
{
    if (!root || !root->isVisible())
        return nullptr;
    if (root->objectName() == name)
        return root;
    const auto children = root->childItems();
    for (QQuickItem *child : children) {
        if (QQuickItem *found = findVisibleItem(child, name))
            return found;
    }
    return nullptr;
}

// Every text the user can see under `root` (visible Text items and the
// fields' texts and placeholders), in tree order.
inline QStringList visibleTexts(QQuickItem *root)
{
    QStringList out;
    if (!root || !root->isVisible() || root->opacity() == 0)
        return out;
    if (root->inherits("QQuickText")) {
        const QString text = root->property("text").toString();
        if (!text.isEmpty())
            out << text;
    }
    // A field's own text, unless it is masked; its placeholder is a Text
    // child shown while it is empty.
    if (root->inherits("QQuickTextInput") && root->property("echoMode").toInt() == 0) {
        const QString text = root->property("text").toString();
        if (!text.isEmpty())
            out << text;
    }
    const auto children = root->childItems();
    for (QQuickItem *child : children)
        out << visibleTexts(child);
    return out;
}

// The item's centre in window coordinates.
inline QPoint centreOf(QQuickItem *item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

// The share of an image's pixels that are nearly white: a dark view that
// left a light surface behind shows up here.
inline double brightShare(const QImage &image)
{
    qint64 bright = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y).lightness() > 225)
                ++bright;
        }
    }
    return double(bright) / (double(image.width()) * image.height());
}

// Types ASCII text into the window's focused item, one key at a time.
inline void typeText(QWindow *window, const QString &text)
{
    for (const QChar c : text)
        QTest::keyClick(window, c.toLatin1());
}

inline void click(QQuickWindow *window, QQuickItem *item)
{
    QVERIFY2(item, "nothing to click");
    // Where the item is drawn, not where it stood before the last change.
    QQuickTest::qWaitForPolish(window);
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centreOf(item));
}

} // namespace quorvi::test
