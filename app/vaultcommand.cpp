/*
 * Writes the signed-in user's vault to a file or hands it to Anki, each as a coroutine that gives
 * an exit status. Both get their words from signedInWords, which prints the reason itself when it
 * has none, so its callers return 1 without a second message. ClientServices is held by reference
 * across the awaits and must outlive the task.
 */
#include "vaultcommand.h"

#include "ankisender.h"
#include "clientservices.h"
#include "firestoreerror.h"
#include "vaultexport.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTextStream>

namespace quorvi {

namespace {

int failWith(const QString &text)
{
    QTextStream err(stderr);
    err << "quorvi: " << text << Qt::endl;
    return 1;
}

// The signed-in user's words; nothing, with the reason printed, otherwise.
QCoro::Task<std::optional<QList<WordEntry>>> signedInWords(ClientServices &services)
{
    // An empty optional means failure. An empty vault comes back as an empty list instead, so
    // callers test the optional and not the size.
    co_await services.auth().restoreSession();
    const std::optional<AuthUser> user = services.identity().currentUser();
    if (!user) {
        failWith(QStringLiteral("Nobody is signed in. Run \"quorvi signin\" first."));
        co_return std::nullopt;
    }
    try {
        co_return co_await services.vault().fetchWords(user->uid);
    } catch (const FirestoreError &error) {
        failWith(error.description());
    }
    co_return std::nullopt;
}

QString wordsText(qsizetype count)
{
    return count == 1 ? QStringLiteral("1 word") : QStringLiteral("%1 words").arg(count);
}

} // namespace

QCoro::Task<int> exportVaultCommand(ClientServices &services, QString path)
{
    // Refused before anything is fetched.
    if (!VaultExport::formatFor(path))
        co_return failWith(VaultExport::unknownFormatMessage(path));
    const std::optional<QList<WordEntry>> words = co_await signedInWords(services);
    if (!words)
        co_return 1;
    VaultExport::Options options;
    options.recallCards = services.settings().ankiRecallCards();
    options.pronunciation = &services.pronunciation();
    const QString error = VaultExport::write(path, *words, options);
    if (!error.isEmpty())
        co_return failWith(error);
    QTextStream out(stdout);
    out << "Exported " << wordsText(words->size()) << " to " << QFileInfo(path).absoluteFilePath() << Qt::endl;
    co_return 0;
}

QCoro::Task<int> sendVaultToAnkiCommand(ClientServices &services)
{
    const std::optional<QList<WordEntry>> words = co_await signedInWords(services);
    if (!words)
        co_return 1;
    // Oldest first, so that the program's new cards come in the order the
    // words were saved.
    QList<WordEntry> oldestFirst(words->crbegin(), words->crend());
    const AnkiSender::Result result = co_await services.anki().sendWords(oldestFirst);
    QTextStream out(stdout);
    out << "Sent " << wordsText(result.sent) << " to Anki";
    if (result.alreadyThere > 0)
        out << "; " << wordsText(result.alreadyThere) << " already there";
    out << Qt::endl;
    // The counts are printed even after a failure, since some words may have been sent before it.
    // result.error decides the exit status, while the text shown is the sender's own status.
    if (!result.error.isEmpty())
        co_return failWith(services.anki().status());
    co_return 0;
}

} // namespace quorvi
