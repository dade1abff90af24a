/*
 * Holds what to tell the user about the desktop's shortcut support and signals changes to it. In
 * this base class the action does nothing; a subclass can override act() and report through set()
 * and setBusy().
 */
#include "desktopintegration.h"

namespace quorvi {

DesktopIntegration::DesktopIntegration(QObject *parent)
    : QObject(parent)
{}

DesktopIntegration *DesktopIntegration::explainingOnly(QObject *parent)
{
    // Without a parent, the caller must delete the result.
    auto *integration = new DesktopIntegration(parent);
    integration->set(Offer::Explain, manualShortcutCaption());
    return integration;
}

QString DesktopIntegration::manualShortcutCaption()
{
    return QStringLiteral("This desktop does not pass a shortcut to Quorvi. Bind one in the desktop's keyboard "
                          "settings to the command \"quorvi lookup\"; the card then opens where the desktop puts "
                          "new windows.");
}

void DesktopIntegration::setShortcut(const QString &shortcut)
{
    m_shortcut = shortcut;
}

void DesktopIntegration::act()
{}

void DesktopIntegration::set(Offer offer, const QString &caption, const QString &actionLabel)
{
    // An unchanged offer emits nothing; otherwise all three fields are stored before the one
    // signal, so a listener never reads a mix of old and new.
    if (offer == m_offer && caption == m_caption && actionLabel == m_actionLabel)
        return;
    m_offer = offer;
    m_caption = caption;
    m_actionLabel = actionLabel;
    emit changed();
}

void DesktopIntegration::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    emit changed();
}

} // namespace quorvi
