/*
 * Keeps the current shortcut, reads and writes it through the settings store, and has the backend
 * grab it for the desktop. A recorded key press goes from recordKeyEvent() to recordKey(), which
 * sets, saves and registers it in that order. Loading or setting a field alone leaves the grab as
 * it was, so registerHotkey() must follow for the change to take effect. The store and the backend
 * are held by guarded pointers and may be absent, in which case the steps that need them are
 * skipped.
 */
#include "hotkeyservice.h"

#include "hotkeybackend.h"
#include "keycodetable.h"
#include "settingsstore.h"

#include <QKeyEvent>
#include <QLoggingCategory>

namespace quorvi {

Q_LOGGING_CATEGORY(lcHotkey, "quorvi.hotkey")

HotkeyService::HotkeyService(SettingsStore *settings, HotkeyBackend *backend, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_backend(backend)
    , m_modifierFlags(SettingsStore::kDefaultHotkeyModifiers)
    , m_keyCode(SettingsStore::kDefaultHotkeyKeyCode)
{
    if (m_backend)
        connect(m_backend, &HotkeyBackend::activated, this, &HotkeyService::backendActivated);
    loadHotkey();
}

HotkeyService::~HotkeyService()
{
    // A backend destroyed earlier leaves the guarded pointer null, so nothing is called on it.
    if (m_backend && m_registered)
        m_backend->ungrab();
}

void HotkeyService::setModifierFlags(qulonglong flags)
{
    if (flags == m_modifierFlags)
        return;
    m_modifierFlags = flags;
    emit modifierFlagsChanged();
    emit displayStringChanged();
}

void HotkeyService::setKeyCode(quint16 code)
{
    if (code == m_keyCode)
        return;
    m_keyCode = code;
    emit keyCodeChanged();
    emit displayStringChanged();
}

void HotkeyService::loadHotkey()
{
    if (!m_settings)
        return;
    // Values the application never writes (out of range, negative) are
    // treated like values of the wrong type: the field keeps its value.
    if (const auto code = m_settings->intValue(QString::fromLatin1(SettingsStore::kHotkeyKeyCode));
        code && *code >= 0 && *code <= 0xFFFF)
        setKeyCode(static_cast<quint16>(*code));
    // Each value is checked alone, so a bad key code does not stop good modifiers from loading.
    if (const auto flags = m_settings->intValue(QString::fromLatin1(SettingsStore::kHotkeyModifiers));
        flags && *flags >= 0)
        setModifierFlags(static_cast<quint64>(*flags));
}

void HotkeyService::saveHotkey()
{
    if (!m_settings)
        return;
    m_settings->setValue(QString::fromLatin1(SettingsStore::kHotkeyKeyCode), static_cast<qint64>(m_keyCode));
    m_settings->setValue(QString::fromLatin1(SettingsStore::kHotkeyModifiers), static_cast<qint64>(m_modifierFlags));
}

void HotkeyService::registerHotkey()
{
    if (!m_backend)
        return;
    // The old combination is released first, since the backend holds one at a time; if the new
    // grab fails, none is left active.
    m_backend->ungrab();
    m_registered = m_backend->grab(m_keyCode, m_modifierFlags);
    if (!m_registered)
        qCWarning(lcHotkey).noquote() << "The shortcut" << displayString()
                                      << "is taken by another application; no shortcut is active";
}

void HotkeyService::backendActivated()
{
    // Never run the lookup inside the window system's event handling.
    QMetaObject::invokeMethod(this, &HotkeyService::hotkeyPressed, Qt::QueuedConnection);
}

QString HotkeyService::displayString() const
{
    QString result;
    // The names come in a fixed order: modifier bits 0x60000 with key code 2 give "Ctrl+Shift+D".
    if (m_modifierFlags & HotkeyFlags::kControl)
        result += QStringLiteral("Ctrl+");
    if (m_modifierFlags & HotkeyFlags::kOption)
        result += QStringLiteral("Alt+");
    if (m_modifierFlags & HotkeyFlags::kShift)
        result += QStringLiteral("Shift+");
    if (m_modifierFlags & HotkeyFlags::kCommand)
        result += QStringLiteral("Super+");
    return result + keyName(m_keyCode);
}

QString HotkeyService::keyName(quint16 keyCode)
{
    return virtualKeyName(keyCode);
}

HotkeyService::RecordResult HotkeyService::recordKey(quint16 keyCode, quint64 modifierFlags)
{
    const bool modifierKey = keyCode == VirtualKey::kCommand || keyCode == VirtualKey::kShift ||
                             keyCode == VirtualKey::kOption || keyCode == VirtualKey::kControl;
    // A modifier must be held and the key must not be one itself, so Alt with D is taken while D
    // alone passes on. Bits outside kAll neither count as a modifier nor get stored.
    if ((modifierFlags & HotkeyFlags::kAll) != 0 && !modifierKey) {
        setKeyCode(keyCode);
        setModifierFlags(modifierFlags & HotkeyFlags::kAll);
        saveHotkey();
        registerHotkey();
        return RecordResult::Accepted;
    }
    // Escape gets here only with no modifier held; Ctrl+Escape was accepted above as a shortcut.
    if (keyCode == VirtualKey::kEscape)
        return RecordResult::Cancelled;
    return RecordResult::PassedOn;
}

HotkeyService::RecordResult HotkeyService::recordKeyEvent(const QKeyEvent &event)
{
    if (event.type() != QEvent::KeyPress)
        return RecordResult::PassedOn;
    const auto code = virtualKeyForQtKey(event.key());
    // A key without a stored form cannot become the shortcut.
    if (!code)
        return RecordResult::PassedOn;
    quint64 flags = 0;
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    // Qt's modifiers are rewritten as the stored bits; Meta stands for the Super key.
    if (modifiers & Qt::ShiftModifier)
        flags |= HotkeyFlags::kShift;
    if (modifiers & Qt::ControlModifier)
        flags |= HotkeyFlags::kControl;
    if (modifiers & Qt::AltModifier)
        flags |= HotkeyFlags::kOption;
    if (modifiers & Qt::MetaModifier)
        flags |= HotkeyFlags::kCommand;
    return recordKey(*code, flags);
}

} // namespace quorvi
