#pragma once

#include "vaultexport.h"

#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QtQmlIntegration>

#include <memory>

namespace quorvi {

class PronunciationSource;
class SettingsStore;
class VaultWordsModel;

// The Vault tab's export: the words the tab shows written to a file off the
// GUI thread, with its progress and its outcome in words for the tab to show.
class VaultExportState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The popover's state makes the export")
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(bool failed READ failed NOTIFY messageChanged)
    Q_PROPERTY(QString suggestedName READ suggestedName CONSTANT)
    Q_PROPERTY(QUrl suggestedFile READ suggestedFile CONSTANT)
public:
    // `words` and `settings` are not owned; `pronunciation` is shared with
    // the worker, which may outlive this object.
    VaultExportState(VaultWordsModel *words, SettingsStore *settings,
                     std::shared_ptr<PronunciationSource> pronunciation, QObject *parent = nullptr);
    ~VaultExportState() override;

    bool busy() const { return m_busy; }
    double progress() const { return m_progress; }
    QString message() const { return m_message; }
    bool failed() const { return m_failed; }
    // "quorvi-vault-<date>.apkg", for the save dialog.
    QString suggestedName() const;
    // That name in the user's documents folder.
    QUrl suggestedFile() const;

    // Starts writing to `file` (a local file URL or a path); refused at once
    // while an export runs or for an unknown extension.
    Q_INVOKABLE void exportTo(const QUrl &file);
    Q_INVOKABLE void exportToPath(const QString &path);
    Q_INVOKABLE void dismissMessage();

    void setPronunciation(std::shared_ptr<PronunciationSource> pronunciation)
    {
        m_pronunciation = std::move(pronunciation);
    }

signals:
    void busyChanged();
    void progressChanged();
    void messageChanged();
    void finished();

private:
    void setMessage(const QString &message, bool failed);
    void setProgress(double progress);

    QPointer<VaultWordsModel> m_words;
    QPointer<SettingsStore> m_settings;
    std::shared_ptr<PronunciationSource> m_pronunciation;
    QFutureWatcher<QString> m_watcher;
    QString m_path;
    qsizetype m_count = 0;
    bool m_busy = false;
    double m_progress = 0;
    QString m_message;
    bool m_failed = false;
};

} // namespace quorvi
