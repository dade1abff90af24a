#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QKeyEvent;

namespace quorvi {

class HotkeyBackend;
class SettingsStore;

// The one desktop-wide shortcut that starts a lookup of the selection. Kept
// as a virtual key code and modifier bits (shift 0x20000, control 0x40000,
// option/Alt 0x80000, command/Super 0x100000), stored in the settings.
class HotkeyService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(qulonglong modifierFlags READ modifierFlags WRITE setModifierFlags NOTIFY modifierFlagsChanged)
    Q_PROPERTY(quint16 keyCode READ keyCode WRITE setKeyCode NOTIFY keyCodeChanged)
    Q_PROPERTY(QString displayString READ displayString NOTIFY displayStringChanged)
public:
    enum class RecordResult {
        Accepted,  // stored and registered; recording ends, the key is consumed
        Cancelled, // Escape alone: recording ends without a change, consumed
        PassedOn,  // not a shortcut: the key goes on, recording continues
    };
    Q_ENUM(RecordResult)

    HotkeyService(SettingsStore *settings, HotkeyBackend *backend, QObject *parent = nullptr);
    ~HotkeyService() override;

    qulonglong modifierFlags() const { return m_modifierFlags; }
    void setModifierFlags(qulonglong flags);
    quint16 keyCode() const { return m_keyCode; }
    void setKeyCode(quint16 code);

    Q_INVOKABLE void loadHotkey();
    Q_INVOKABLE void saveHotkey();
    Q_INVOKABLE void registerHotkey();
    bool isRegistered() const { return m_registered; }

    Q_INVOKABLE QString displayString() const;
    Q_INVOKABLE static QString keyName(quint16 keyCode);

    // The recording rule, for a key press in stored form.
    RecordResult recordKey(quint16 keyCode, quint64 modifierFlags);
    // The same for a key press from Qt; the modifier keys themselves are
    // never accepted.
    RecordResult recordKeyEvent(const QKeyEvent &event);

signals:
    // Every press of the shortcut, emitted later on the service's thread,
    // never inside the window system's event handling.
    void hotkeyPressed();
    void modifierFlagsChanged();
    void keyCodeChanged();
    void displayStringChanged();

private:
    void backendActivated();

    QPointer<SettingsStore> m_settings;
    QPointer<HotkeyBackend> m_backend;
    quint64 m_modifierFlags;
    quint16 m_keyCode;
    bool m_registered = false;
};

} // namespace quorvi
