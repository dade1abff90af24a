/*
 * Fetches an RSS feed, picks the release with the highest version and compares it with the running
 * version. Both entry points, checkInBackground() and checkForUpdates(), lead through start() to
 * the coroutine fetch(), which hands its outcome to finish(). m_checking keeps a second check from
 * starting while one runs, and m_userStarted decides in finish() whether an up-to-date or failed
 * outcome is shown. parseFeed(), parseVersion() and compareVersions() are static and touch no
 * object state.
 */
#include "updatechecker.h"

#include "errors.h"
#include "httptransport.h"
#include "settingsstore.h"

#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QTextStream>
#include <QXmlStreamReader>

namespace quorvi {

namespace {

// QUrl lowercases the scheme, so one written as HTTPS passes as well. A URL without a host is
// refused, and so is the empty one that an item without a link yields.
bool isWebPage(const QUrl &url)
{
    return url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http")) &&
           !url.host().isEmpty();
}

// `text` continues the sentence: "lists no release." becomes "The update feed lists no release."
QString feedError(const QString &text)
{
    return QStringLiteral("The update feed ") + text;
}

} // namespace

UpdateChecker::UpdateChecker(const QUrl &feedUrl, const QString &currentVersion, SettingsStore *settings,
                             HttpTransport &transport, QObject *parent)
    : QObject(parent)
    , m_feedUrl(feedUrl)
    , m_currentVersion(currentVersion)
    , m_settings(settings)
    , m_transport(&transport)
{
    connect(m_settings, &SettingsStore::automaticallyChecksForUpdatesChanged, this,
            &UpdateChecker::automaticallyChecksForUpdatesChanged);
}

// A check still running finds this gone when its answer comes and drops it.
UpdateChecker::~UpdateChecker() = default;

bool UpdateChecker::canCheckForUpdates() const
{
    return !m_feedUrl.isEmpty() && !isChecking();
}

bool UpdateChecker::automaticallyChecksForUpdates() const
{
    return m_settings->automaticallyChecksForUpdates();
}

void UpdateChecker::setAutomaticallyChecksForUpdates(bool on)
{
    // The store announces the change, which reaches the signal above.
    m_settings->setAutomaticallyChecksForUpdates(on);
}

void UpdateChecker::checkInBackground()
{
    // The flag is set after this test, so a call made while automatic checks are off does not use
    // up the launch's one check.
    if (m_backgroundDone || m_feedUrl.isEmpty() || !automaticallyChecksForUpdates())
        return;
    m_backgroundDone = true;
    // A check already running stands in for the automatic one, which then counts as done.
    if (!isChecking())
        start(false);
}

void UpdateChecker::checkForUpdates()
{
    if (m_feedUrl.isEmpty())
        return;
    if (isChecking()) {
        // finish() reads this flag when the answer comes, so a running background check will then
        // report being up to date or failing too.
        m_userStarted = true;
        return;
    }
    start(true);
}

void UpdateChecker::start(bool userStarted)
{
    // State is set before the signals, so that slots read the new values, and before fetch(),
    // which runs inside this call up to its first suspension.
    m_userStarted = userStarted;
    m_checking = true;
    emit checkingChanged();
    emit canCheckForUpdatesChanged();
    fetch();
}

QCoro::Task<> UpdateChecker::fetch()
{
    QNetworkRequest request(m_feedUrl);
    request.setMaximumRedirectsAllowed(5);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Quorvi/") + m_currentVersion);
    // The object may be destroyed while the request is pending. Between the co_await and the test
    // of `self`, the code uses locals, static members and free functions, so it touches nothing of
    // a destroyed object.
    QPointer<UpdateChecker> self(this);
    FeedResult result;
    try {
        const HttpReply reply =
            co_await m_transport->send(QByteArrayLiteral("GET"), request, {}, kTransferTimeoutMs, kMaxFeedSize);
        if (reply.status == 200)
            result = parseFeed(reply.body);
        else if (reply.status >= 300 && reply.status < 400)
            result.error = feedError(QStringLiteral("cannot be reached: it sent Quorvi on to another place "
                                                    "(HTTP %1) that is not a web page.")
                                         .arg(reply.status));
        else
            result.error = feedError(QStringLiteral("answered HTTP %1 instead of the feed.").arg(reply.status));
    } catch (const AnswerTooLargeError &) {
        result.error = feedError(QStringLiteral("is larger than %1 KiB.").arg(kMaxFeedSize / 1024));
    } catch (const ServiceError &error) {
        result.error = feedError(QStringLiteral("cannot be reached (%1)").arg(error.description()));
    }
    if (!self)
        co_return;
    m_checking = false;
    emit checkingChanged();
    emit canCheckForUpdatesChanged();
    finish(result);
}

void UpdateChecker::finish(const FeedResult &result)
{
    const bool userStarted = m_userStarted;
    // A background failure goes to the log line and leaves the earlier status and texts as they
    // were.
    if (!result.newest) {
        if (userStarted)
            setResult(Status::Failed, {}, {}, result.error);
        else
            QTextStream(stdout) << "Update check failed: " << result.error << Qt::endl;
        return;
    }
    const std::optional<QList<quint32>> current = parseVersion(m_currentVersion);
    if (!current) {
        const QString error = QStringLiteral("This build's version \"%1\" cannot be compared.").arg(m_currentVersion);
        // Runs this method again without a release, which takes the failure branch above and
        // returns, so the recursion is one level deep.
        finish({std::nullopt, error});
        return;
    }
    const std::optional<QList<quint32>> newest = parseVersion(result.newest->version);
    // `newest` can be dereferenced because parseFeed() passes on a version only after
    // parseVersion() accepted it. With 0.2.0 running, 0.10.0 is announced and 0.2 is not.
    if (compareVersions(*newest, *current) > 0) {
        setResult(Status::UpdateAvailable, result.newest->version, result.newest->downloadPage, {});
        emit updateFound(result.newest->version, result.newest->downloadPage);
    } else if (userStarted) {
        setResult(Status::UpToDate, {}, {}, {});
    }
}

void UpdateChecker::setResult(Status status, const QString &version, const QUrl &page, const QString &failure)
{
    // The four fields change together before the one signal, so a slot does not see a new status
    // beside an old version. Empty arguments clear what the last result left.
    m_status = status;
    m_availableVersion = version;
    m_downloadPage = page;
    m_failureText = failure;
    emit resultChanged();
}

std::optional<QList<quint32>> UpdateChecker::parseVersion(const QString &text)
{
    // Nine digits reach 999999999 at most, which fits quint32, so toUInt() below cannot overflow.
    // "v1.2", "1.2-beta" and "1.2.3.4.5" give nothing.
    static const QRegularExpression kVersion(QStringLiteral("^[0-9]{1,9}(\\.[0-9]{1,9}){0,3}$"));
    if (!kVersion.match(text).hasMatch())
        return std::nullopt;
    QList<quint32> components;
    for (const QString &part : text.split(QLatin1Char('.')))
        components << part.toUInt();
    return components;
}

int UpdateChecker::compareVersions(const QList<quint32> &a, const QList<quint32> &b)
{
    for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i) {
        // value() gives 0 past the end of the shorter list. 1.10 against 1.9 differs at index 1,
        // where 10 > 9 gives 1; 1.2 against 1.2.0 runs through and gives 0.
        const quint32 x = a.value(i, 0);
        const quint32 y = b.value(i, 0);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

UpdateChecker::FeedResult UpdateChecker::parseFeed(const QByteArray &body)
{
    QXmlStreamReader xml(body);
    const QString ns = QString::fromLatin1(kNamespace);
    std::optional<Release> newest;
    std::optional<QList<quint32>> newestVersion;
    bool sawRss = false;
    int itemNumber = 0;

    // Inside one <item> of the channel.
    bool inItem = false;
    // Unset differs from empty: an item without a version element is skipped, while an empty
    // version refuses the feed.
    std::optional<QString> version;
    std::optional<QString> link;

    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::DTD) {
            // A feed has no use for a document type, and its entities are how
            // a small body expands into a huge one.
            return {std::nullopt, feedError(QStringLiteral("declares a document type, which a feed never needs."))};
        }
        if (token == QXmlStreamReader::StartElement) {
            if (!sawRss) {
                if (xml.name() != QLatin1String("rss") || !xml.namespaceUri().isEmpty())
                    return {std::nullopt, feedError(QStringLiteral("is not an RSS feed."))};
                sawRss = true;
                continue;
            }
            if (xml.name() == QLatin1String("item") && xml.namespaceUri().isEmpty() && !inItem) {
                inItem = true;
                ++itemNumber;
                // Without the reset, the second release in a feed would trip the "more than one
                // version" test below.
                version.reset();
                link.reset();
                continue;
            }
            if (!inItem)
                continue;
            if (xml.name() == QLatin1String("version") && xml.namespaceUri() == ns) {
                if (version)
                    return {std::nullopt,
                            feedError(QStringLiteral("gives item %1 more than one version.").arg(itemNumber))};
                // readElementText() also consumes the end tag. A child element inside raises an
                // XML error, which ends the loop and is reported after it.
                version = xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement).trimmed();
            } else if (xml.name() == QLatin1String("link") && xml.namespaceUri().isEmpty()) {
                // A repeated link is no error: the last one counts. Link elements in a namespace,
                // such as Atom's, are passed over.
                link = xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement).trimmed();
            }
            continue;
        }
        if (token == QXmlStreamReader::EndElement && inItem && xml.name() == QLatin1String("item") &&
            xml.namespaceUri().isEmpty()) {
            inItem = false;
            if (!version)
                continue; // news without a release
            const std::optional<QList<quint32>> parsed = parseVersion(*version);
            if (!parsed)
                return {std::nullopt, feedError(QStringLiteral("names an invalid version in item %1: \"%2\".")
                                                    .arg(itemNumber)
                                                    .arg(version->left(40)))};
            const QUrl page(link.value_or(QString()), QUrl::StrictMode);
            if (!isWebPage(page))
                return {std::nullopt, feedError(QStringLiteral("gives item %1 a download page that is not an "
                                                               "http(s) address: \"%2\".")
                                                    .arg(itemNumber)
                                                    .arg(link.value_or(QString()).left(80)))};
            // Strictly greater, so of two items with equal versions, such as 1.2 and 1.2.0, the
            // earlier in the feed stays.
            if (!newestVersion || compareVersions(*parsed, *newestVersion) > 0) {
                newestVersion = parsed;
                newest = Release{*version, page};
            }
        }
    }
    // The reader stops at an error, so a release found before it is discarded with the rest. An
    // empty body ends up here too.
    if (xml.hasError())
        return {
            std::nullopt,
            feedError(QStringLiteral("is not valid XML (line %1: %2).").arg(xml.lineNumber()).arg(xml.errorString()))};
    if (!sawRss)
        return {std::nullopt, feedError(QStringLiteral("is not an RSS feed."))};
    if (!newest)
        return {std::nullopt, feedError(QStringLiteral("lists no release."))};
    return {newest, {}};
}

} // namespace quorvi
