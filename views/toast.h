#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <memory>

class QQuickView;

namespace quorvi {

class Appearance;
class FloatingView;
class ViewEngine;

// A short message by the pointer, white on dark, for 1.5 seconds. It takes
// no clicks and no keys.
class Toast : public QObject
{
    Q_OBJECT
public:
    static constexpr int kLifetimeMs = 1500;

    Toast(const ViewEngine *views, Appearance *appearance, const QString &message, QObject *parent = nullptr);
    ~Toast() override;

    bool isValid() const;
    QQuickView *window() const;
    // Shows it centred over the pointer and starts its own timer.
    void show();

signals:
    // The toast's time is up and it has closed.
    void finished();

private:
    std::unique_ptr<FloatingView> m_view;
    QTimer m_timer;
};

} // namespace quorvi
