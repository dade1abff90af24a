/*
 * Runs a vault export in the background and exposes its progress, busy flag and closing message.
 * exportToPath checks the format, takes a snapshot of words and options, and starts a worker whose
 * future is observed by m_watcher. The watcher's signals bring progress and result back to this
 * object, so the worker touches none of its members. The worker's result is a string: empty for
 * success, otherwise the error to show.
 */
#include "vaultexportstate.h"

#include "pronunciationsource.h"
#include "settingsstore.h"
#include "vaultwordsmodel.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QPromise>
#include <QStandardPaths>
#include <QtConcurrent>

namespace quorvi {

VaultExportState::VaultExportState(VaultWordsModel *words, SettingsStore *settings,
                                   std::shared_ptr<PronunciationSource> pronunciation, QObject *parent)
    : QObject(parent)
    , m_words(words)
    , m_settings(settings)
    , m_pronunciation(std::move(pronunciation))
{
    connect(&m_watcher, &QFutureWatcher<QString>::progressValueChanged, this, [this](int value) {
        // 50 of 200 gives 0.25; a maximum of zero gives 0 instead of a division by zero.
        const int maximum = m_watcher.progressMaximum();
        setProgress(maximum > 0 ? double(value) / maximum : 0.0);
    });
    connect(&m_watcher, &QFutureWatcher<QString>::finished, this, [this] {
        // A future can finish without a result, for instance when cancelled, and result() must not
        // be called then.
        const QString error =
            m_watcher.future().resultCount() > 0 ? m_watcher.result() : QStringLiteral("The export stopped.");
        // Busy is cleared before the signals go out, so a slot connected to finished() can start
        // the next export.
        m_busy = false;
        emit busyChanged();
        if (error.isEmpty())
            setMessage(QStringLiteral("Exported %1 to %2")
                           .arg(m_count == 1 ? QStringLiteral("1 word")
                                             : QStringLiteral("%1 words").arg(QLocale().toString(m_count)),
                                QFileInfo(m_path).fileName()),
                       false);
        else
            setMessage(error, true);
        emit finished();
    });
}

// A running export finishes on its own; its result is not wanted any more.
VaultExportState::~VaultExportState() = default;

QString VaultExportState::suggestedName() const
{
    return QStringLiteral("quorvi-vault-%1.apkg").arg(QDate::currentDate().toString(Qt::ISODate));
}

QUrl VaultExportState::suggestedFile() const
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty())
        folder = QDir::homePath();
    return QUrl::fromLocalFile(folder + QLatin1Char('/') + suggestedName());
}

void VaultExportState::exportTo(const QUrl &file)
{
    exportToPath(file.isLocalFile() ? file.toLocalFile() : file.toString());
}

void VaultExportState::exportToPath(const QString &path)
{
    if (m_busy)
        return;
    // Refuse an unknown format before any state changes: only the message is set, and finished()
    // is not emitted.
    if (!VaultExport::formatFor(path)) {
        setMessage(VaultExport::unknownFormatMessage(path), true);
        return;
    }
    // The list is taken here, before the worker starts, so the model is not read from another
    // thread.
    const QList<WordEntry> words = m_words ? m_words->words() : QList<WordEntry>();
    VaultExport::Options options;
    options.recallCards = m_settings && m_settings->ankiRecallCards();
    m_path = path;
    m_count = words.size();
    m_busy = true;
    emit busyChanged();
    setProgress(0);
    setMessage({}, false);
    // The lambda holds its own shared reference, which keeps the source alive if this object is
    // destroyed during the export.
    std::shared_ptr<PronunciationSource> pronunciation = m_pronunciation;
    m_watcher.setFuture(QtConcurrent::run([path, words, options, pronunciation](QPromise<QString> &promise) mutable {
        // An empty vault still gets a range of 0 to 1, so the maximum is above zero.
        promise.setProgressRange(0, static_cast<int>(std::max<qsizetype>(words.size(), 1)));
        options.pronunciation = pronunciation.get();
        options.progress = [&promise](qsizetype done, qsizetype) { promise.setProgressValue(static_cast<int>(done)); };
        promise.addResult(VaultExport::write(path, words, options));
    }));
}

void VaultExportState::dismissMessage()
{
    setMessage({}, false);
}

void VaultExportState::setMessage(const QString &message, bool failed)
{
    if (m_message == message && m_failed == failed)
        return;
    m_message = message;
    m_failed = failed;
    emit messageChanged();
}

void VaultExportState::setProgress(double progress)
{
    // qFuzzyCompare is unreliable when one value is zero, so both are shifted by one: 0 against
    // 0.25 is compared as 1 against 1.25.
    if (qFuzzyCompare(m_progress + 1, progress + 1))
        return;
    m_progress = progress;
    emit progressChanged();
}

} // namespace quorvi
