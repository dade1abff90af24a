#pragma once

#include <QObject>
#include <QString>

namespace quorvi {

// What this desktop lacks for Quorvi's shortcut and for its card beside the
// word, and what Quorvi can do about it: a sentence for the settings and the
// first start, and at most one action. Nothing to say on a desktop that
// gives Quorvi all it needs.
class DesktopIntegration : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Offer offer READ offer NOTIFY changed)
    Q_PROPERTY(QString caption READ caption NOTIFY changed)
    Q_PROPERTY(QString actionLabel READ actionLabel NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
public:
    enum class Offer {
        None,               // nothing is missing
        TurnOnHelper,       // Quorvi's part inside the desktop is installed but off
        AddDesktopShortcut, // the desktop can run `quorvi lookup` on a shortcut of its own
        Explain,            // nothing Quorvi can do itself: the caption says what the user can
    };
    Q_ENUM(Offer)

    explicit DesktopIntegration(QObject *parent = nullptr);

    // A desktop that cannot give Quorvi a shortcut, and where Quorvi cannot
    // bind one for it.
    static DesktopIntegration *explainingOnly(QObject *parent = nullptr);

    Offer offer() const { return m_offer; }
    QString caption() const { return m_caption; }
    // The action's button; empty when there is none.
    QString actionLabel() const { return m_actionLabel; }
    // The action runs.
    bool busy() const { return m_busy; }

    // Quorvi's shortcut changed ("Alt+D", Qt's portable text): a desktop
    // shortcut bound in its place may need to follow.
    virtual void setShortcut(const QString &shortcut);
    // Runs the action, if there is one and none runs yet.
    Q_INVOKABLE virtual void act();

    static QString manualShortcutCaption();

signals:
    void changed();

protected:
    void set(Offer offer, const QString &caption, const QString &actionLabel = {});
    void setBusy(bool busy);
    QString shortcut() const { return m_shortcut; }

private:
    Offer m_offer = Offer::None;
    QString m_caption;
    QString m_actionLabel;
    QString m_shortcut = QStringLiteral("Alt+D");
    bool m_busy = false;
};

} // namespace quorvi
