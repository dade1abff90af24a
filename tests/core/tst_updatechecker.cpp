/*
 * Checks how UpdateChecker fetches a release feed, judges it and reports the result. Most tests
 * set an answer on a local FeedServer, start a check through a real HttpTransport, wait in
 * finishCheck() and then look at the status, the signals and the number of requests; the last one
 * uses a recording transport to inspect the request itself. A check asked for by the user reports
 * each outcome, while a background check changes the status only for a newer version. Where a test
 * needs a check to stay in flight, it holds the server before starting the check and releases it
 * before waiting.
 */
#include "feedserver.h"
#include "httptransport.h"
#include "recordingtransport.h"
#include "settingsstore.h"
#include "updatechecker.h"

#include "../services/stdoutcapture.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace quorvi;

namespace {

// The version each checker is told it is running. The feed rows are chosen around it, so changing
// it changes which of them count as newer.
constexpr const char *kCurrent = "0.1.0";

// Both values go in without XML escaping, so markup in them becomes real elements; some rows
// depend on that. The quorvi prefix is declared by feed(), so an item is well formed only inside
// it.
QByteArray item(const QByteArray &version, const QByteArray &link)
{
    return "<item><title>Quorvi " + version + "</title><link>" + link + "</link><quorvi:version>" + version +
           "</quorvi:version></item>";
}

// The channel has a title and a link of its own, which must not be taken for those of a release.
QByteArray feed(const QByteArray &items)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<rss version=\"2.0\" xmlns:quorvi=\"https://quorvi.org/xmlns/update/1\"><channel>"
           "<title>Quorvi releases</title><link>https://quorvi.example/</link>"
           "<description>New versions of Quorvi</description>" +
           items + "</channel></rss>\n";
}

// Runs one check to its end.
bool finishCheck(UpdateChecker &checker)
{
    // A check that has already ended will not signal again, so waiting for it would use up the
    // whole timeout.
    if (!checker.isChecking())
        return true;
    // Created after the check has started, so the signal for the start is not seen and the first
    // one to arrive should be the end. isChecking() is read again to confirm that.
    QSignalSpy done(&checker, &UpdateChecker::checkingChanged);
    return done.wait(20000) && !checker.isChecking();
}

} // namespace

class UpdateCheckerTest : public QObject
{
    Q_OBJECT
private slots:
    void feeds_data();
    void feeds();
    void httpFailures_data();
    void httpFailures();
    void canCheckOnlyWithAFeedAndWhenIdle();
    void automaticFlagLivesInTheSettingsFile();
    void backgroundCheckShowsOnlyANewerVersion();
    void backgroundCheckRunsOncePerLaunchAndOnlyWhenOn();
    void userCheckTakesOverARunningBackgroundCheck();
    void theFeedIsOneCappedGetThatNamesQuorvi();

private:
    // The transport used by the tests, except for the last one, which passes its own. As a member
    // it outlives the checkers, which are locals of the test slots.
    HttpTransport m_transport;
};

void UpdateCheckerTest::feeds_data()
{
    QTest::addColumn<QByteArray>("body");
    // Rows hold one of three statuses; feeds() uses the status to decide how to read the detail
    // column.
    QTest::addColumn<UpdateChecker::Status>("status");
    QTest::addColumn<QString>("detail"); // the version found, or part of the failure text

    using S = UpdateChecker::Status;
    const QByteArray page = "https://quorvi.example/download";
    // The newest release sits in the middle, so taking the first or the last item would give the
    // wrong answer. Each item has its own page, so the link can be checked as well.
    QTest::addRow("newest across items") << feed(item("0.1.5", page + "/0.1.5") + item("0.3.0", page + "/0.3.0") +
                                                 item("0.2.9", page + "/0.2.9"))
                                         << S::UpdateAvailable << "0.3.0";
    // Compared as text, 0.9.0 would come after 0.10.0.
    QTest::addRow("numeric components") << feed(item("0.9.0", page) + item("0.10.0", page)) << S::UpdateAvailable
                                        << "0.10.0";
    QTest::addRow("four components") << feed(item("0.1.0.1", page)) << S::UpdateAvailable << "0.1.0.1";
    QTest::addRow("http page") << feed(item("1.0", "http://quorvi.example/1.0")) << S::UpdateAvailable << "1.0";
    // An item without a version is not a release and is passed over before its link is judged, so
    // this link does not make the feed fail.
    QTest::addRow("news items skipped") << feed("<item><title>Blog</title><link>javascript:x</link></item>" +
                                                item("0.2.0", page))
                                        << S::UpdateAvailable << "0.2.0";
    QTest::addRow("white space around values")
        << feed("<item><link>\n  " + page + "  \n</link><quorvi:version> 0.2.0\n</quorvi:version></item>")
        << S::UpdateAvailable << "0.2.0";
    // The version element is recognised by its namespace address, not by the prefix a feed happens
    // to choose.
    QTest::addRow("another prefix, same namespace")
        << feed("<item><link>" + page +
                "</link><u:version xmlns:u=\"https://quorvi.org/xmlns/update/1\">0.2.0"
                "</u:version></item>")
        << S::UpdateAvailable << "0.2.0";
    QTest::addRow("same version") << feed(item("0.1.0", page)) << S::UpToDate << "";
    QTest::addRow("same version, fewer components") << feed(item("0.1", page)) << S::UpToDate << "";
    QTest::addRow("older version") << feed(item("0.0.9", page) + item("0.0.10", page)) << S::UpToDate << "";

    QTest::addRow("not xml") << QByteArray("hello") << S::Failed << "is not valid XML";
    QTest::addRow("empty body") << QByteArray() << S::Failed << "is not valid XML";
    // The first 150 bytes end before any item is reached.
    QTest::addRow("truncated") << feed(item("0.2.0", page)).left(150) << S::Failed << "is not valid XML";
    // The length is given because the data starts with a zero byte, where a plain C string would
    // end.
    QTest::addRow("binary") << QByteArray("\x00\xff\xfe<rss>", 9) << S::Failed << "is not valid XML";
    // Any document type is refused, so a web page served in place of the feed gets this message
    // rather than the one about RSS.
    QTest::addRow("html page") << QByteArray("<!DOCTYPE html><html><body>Not found</body></html>") << S::Failed
                               << "document type";
    QTest::addRow("atom feed") << QByteArray("<feed xmlns=\"http://www.w3.org/2005/Atom\"></feed>") << S::Failed
                               << "is not an RSS feed";
    // Each level repeats the one below ten times, so &c; would grow to 1000 characters. The
    // refusal comes at the document type, before the entity is used.
    QTest::addRow("entity expansion")
        << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
                      "\"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
                      "<rss version=\"2.0\"><channel><title>&c;</title></channel></rss>")
        << S::Failed << "document type";
    QTest::addRow("external entity")
        << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
                      "<rss version=\"2.0\"><channel><title>&e;</title></channel></rss>")
        << S::Failed << "document type";
    // The version is far newer than the current one, so only the link stands in the way of an
    // offer.
    QTest::addRow("file link") << feed(item("9.0.0", "file:///usr/bin/xterm")) << S::Failed << "not an http(s) address";
    QTest::addRow("javascript link") << feed(item("9.0.0", "javascript:alert(1)")) << S::Failed
                                     << "not an http(s) address";
    // The b tags become an element inside the link, and reading the link as plain text fails
    // there, before its scheme is looked at.
    QTest::addRow("data link") << feed(item("9.0.0", "data:text/html,<b>x</b>")) << S::Failed << "is not valid XML";
    // A relative link is not resolved against the address of the feed.
    QTest::addRow("relative link") << feed(item("9.0.0", "/download")) << S::Failed << "not an http(s) address";
    // Having a version makes the item a release, and a release must have a link.
    QTest::addRow("no link") << feed("<item><quorvi:version>9.0.0</quorvi:version></item>") << S::Failed
                             << "not an http(s) address";
    // The second item is older than the current version and would not be offered, yet its link
    // fails the whole feed although the first item is good. Items are numbered from 1 in the
    // message.
    QTest::addRow("bad link beside a good item")
        << feed(item("9.0.0", page) + item("0.0.1", "file:///x")) << S::Failed << "item 2";
    // The first component does not fit in 32 bits and has to be refused rather than wrapped to
    // some smaller number.
    QTest::addRow("huge component") << feed(item("99999999999.0", page)) << S::Failed << "invalid version";
    QTest::addRow("too many components") << feed(item("1.2.3.4.5", page)) << S::Failed << "invalid version";
    QTest::addRow("negative") << feed(item("-1.0", page)) << S::Failed << "invalid version";
    QTest::addRow("empty component") << feed(item("1..2", page)) << S::Failed << "invalid version";
    QTest::addRow("prefix") << feed(item("v0.2.0", page)) << S::Failed << "invalid version";
    QTest::addRow("suffix") << feed(item("0.2.0-beta", page)) << S::Failed << "invalid version";
    QTest::addRow("empty version") << feed(item("", page)) << S::Failed << "invalid version";
    // These are Unicode digits outside ASCII, which QChar::isDigit accepts, so the check has to be
    // narrower than that.
    QTest::addRow("non-ascii digits") << feed(item("\xd9\xa1.\xd9\xa2", page)) << S::Failed << "invalid version";
    // feeds() also limits the failure text to fewer than 300 characters, so the message cannot
    // quote this version in full. The version goes into the item twice, which still leaves the
    // feed below the 1024 KiB limit.
    QTest::addRow("endless version") << feed(item(QByteArray(100000, '9'), page)) << S::Failed << "invalid version";
    QTest::addRow("two versions in an item") << feed("<item><link>" + page +
                                                     "</link><quorvi:version>0.2.0</quorvi:version>"
                                                     "<quorvi:version>0.3.0</quorvi:version></item>")
                                             << S::Failed << "more than one version";
    QTest::addRow("markup inside the version")
        << feed("<item><link>" + page + "</link><quorvi:version>0.<b>2</b></quorvi:version></item>") << S::Failed
        << "is not valid XML";
    // With a foreign namespace the item has no version as far as the checker is concerned, so it
    // is skipped like news and no release remains.
    QTest::addRow("version in a foreign namespace")
        << feed("<item><link>" + page + "</link><x:version xmlns:x=\"urn:other\">9.0</x:version></item>") << S::Failed
        << "lists no release";
    // A feed without releases is a failure and not "up to date", since it says nothing about which
    // version is newest.
    QTest::addRow("no items") << feed("") << S::Failed << "lists no release";
}

void UpdateCheckerTest::feeds()
{
    QFETCH(QByteArray, body);
    QFETCH(UpdateChecker::Status, status);
    QFETCH(QString, detail);

    FeedServer server;
    // The fields are the HTTP status, the body, the redirect location and whether the body never
    // ends. Going through std::string keeps zero bytes in the body.
    server.answer({200, body.toStdString(), {}, false});
    // The braces matter: with QString() the line would declare a function instead of a store.
    SettingsStore settings(QString{});
    UpdateChecker checker(server.url(), QString::fromLatin1(kCurrent), &settings, m_transport);
    // The spies are attached before the check starts so that no signal can be missed.
    QSignalSpy found(&checker, &UpdateChecker::updateFound);
    QSignalSpy result(&checker, &UpdateChecker::resultChanged);
    checker.checkForUpdates();
    QVERIFY(finishCheck(checker));
    // One check gives one result, whichever way it ends.
    QCOMPARE(result.count(), 1);
    QCOMPARE(checker.status(), status);
    switch (status) {
    case UpdateChecker::Status::UpdateAvailable:
        QCOMPARE(checker.availableVersion(), detail);
        QCOMPARE(found.count(), 1);
        QCOMPARE(found.first().at(0).toString(), detail);
        QVERIFY(checker.downloadPage().scheme().startsWith(QLatin1String("http")));
        // The signal carries the version and then the page, and both must agree with the
        // properties, since a listener may use either.
        QCOMPARE(found.first().at(1).toUrl(), checker.downloadPage());
        QVERIFY(checker.failureText().isEmpty());
        break;
    case UpdateChecker::Status::UpToDate:
        QCOMPARE(found.count(), 0);
        QVERIFY(checker.availableVersion().isEmpty());
        QVERIFY(checker.failureText().isEmpty());
        break;
    // In practice this is Failed: the comparison above has already ended the test if the status
    // differs from the row, and the table has no other status left.
    default:
        // A refused feed leaves nothing behind that anyone could open.
        QCOMPARE(found.count(), 0);
        QVERIFY(checker.availableVersion().isEmpty());
        QVERIFY(checker.downloadPage().isEmpty());
        QVERIFY2(checker.failureText().contains(detail), qPrintable(checker.failureText()));
        QVERIFY(checker.failureText().startsWith(QLatin1String("The update feed ")));
        // Parts of the feed may appear in this text, so its length is bounded and it has to stay
        // on one line; the background check writes its failure as a single log line.
        QVERIFY(checker.failureText().size() < 300);
        QVERIFY(!checker.failureText().contains(QLatin1Char('\n')));
        break;
    }
    // The page chosen is the newest item's own.
    if (QByteArray(QTest::currentDataTag()) == "newest across items")
        QCOMPARE(checker.downloadPage(), QUrl(QStringLiteral("https://quorvi.example/download/0.3.0")));
}

void UpdateCheckerTest::httpFailures_data()
{
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<QString>("location");
    QTest::addColumn<bool>("endless");
    QTest::addColumn<QString>("failure");
    QTest::addRow("not found") << 404 << "" << false << "answered HTTP 404";
    QTest::addRow("server error") << 500 << "" << false << "answered HTTP 500";
    // Cut off by the size limit, so the check ends although the body does not.
    QTest::addRow("endless body") << 200 << "" << true << "is larger than 1024 KiB";
    // Qt follows redirects to http and https only, so the file is not opened and the failure reads
    // like any other broken connection.
    QTest::addRow("redirect to a file") << 302 << "file:///etc/hostname" << false << "cannot be reached";
    QTest::addRow("redirect loop") << 302 << "/feed.xml" << false << "cannot be reached";
}

void UpdateCheckerTest::httpFailures()
{
    QFETCH(int, httpStatus);
    QFETCH(QString, location);
    QFETCH(bool, endless);
    QFETCH(QString, failure);
    FeedServer server;
    // The body is a valid but empty RSS document. Had it been parsed, the text would speak of a
    // missing release, so the expected texts show that the HTTP failure was noticed first.
    server.answer({httpStatus, "<rss version=\"2.0\"/>", location.toStdString(), endless});
    SettingsStore settings(QString{});
    UpdateChecker checker(server.url(), QString::fromLatin1(kCurrent), &settings, m_transport);
    checker.checkForUpdates();
    QVERIFY(finishCheck(checker));
    QCOMPARE(checker.status(), UpdateChecker::Status::Failed);
    QVERIFY2(checker.failureText().contains(failure), qPrintable(checker.failureText()));
    QVERIFY(checker.downloadPage().isEmpty());
}

// Covers both conditions for starting a check: there must be a feed address, and no check may be
// running.
void UpdateCheckerTest::canCheckOnlyWithAFeedAndWhenIdle()
{
    SettingsStore settings(QString{});
    {
        // With an empty address both kinds of check return without starting, and the status stays
        // None instead of turning into a failure.
        UpdateChecker none(QUrl(), QString::fromLatin1(kCurrent), &settings, m_transport);
        QVERIFY(!none.canCheckForUpdates());
        none.checkForUpdates();
        none.checkInBackground();
        QVERIFY(!none.isChecking());
        QCOMPARE(none.status(), UpdateChecker::Status::None);
    }

    FeedServer server;
    server.answer({200, feed(item("0.2.0", "https://quorvi.example/")).toStdString(), {}, false});
    // Holding the answer keeps the check in flight for as long as the test needs, so the
    // assertions in between do not depend on timing.
    server.hold();
    UpdateChecker checker(server.url(), QString::fromLatin1(kCurrent), &settings, m_transport);
    QSignalSpy canCheck(&checker, &UpdateChecker::canCheckForUpdatesChanged);
    QVERIFY(checker.canCheckForUpdates());
    checker.checkForUpdates();
    QVERIFY(checker.isChecking());
    QVERIFY(!checker.canCheckForUpdates());
    QCOMPARE(canCheck.count(), 1);
    // Runs the event loop until the request has reached the server, so the second call below is
    // made while one is certainly under way.
    QTRY_COMPARE(server.requests(), 1);
    // Asking again while one runs starts nothing new.
    checker.checkForUpdates();
    // Must come before finishCheck(), which would otherwise wait for an answer that is being held
    // back.
    server.release();
    QVERIFY(finishCheck(checker));
    QVERIFY(checker.canCheckForUpdates());
    // One change when the check started and one when it ended; the repeated call in between added
    // none.
    QCOMPARE(canCheck.count(), 2);
    QCOMPARE(server.requests(), 1);
    QCOMPARE(checker.status(), UpdateChecker::Status::UpdateAvailable);

    // Nothing listens on port 1.
    UpdateChecker unreachable(QUrl(QStringLiteral("http://127.0.0.1:1/feed.xml")), QString::fromLatin1(kCurrent),
                              &settings, m_transport);
    unreachable.checkForUpdates();
    QVERIFY(finishCheck(unreachable));
    QCOMPARE(unreachable.status(), UpdateChecker::Status::Failed);
    QVERIFY2(unreachable.failureText().contains(QLatin1String("cannot be reached")),
             qPrintable(unreachable.failureText()));
}

void UpdateCheckerTest::automaticFlagLivesInTheSettingsFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    // Uses a real file so that a second store can read back what this one wrote.
    SettingsStore settings(path);
    UpdateChecker checker(QUrl(QStringLiteral("https://quorvi.example/feed.xml")), QString::fromLatin1(kCurrent),
                          &settings, m_transport);
    QSignalSpy changed(&checker, &UpdateChecker::automaticallyChecksForUpdatesChanged);
    // The flag is on by default, and reading that default does not write the key to the settings.
    QVERIFY(checker.automaticallyChecksForUpdates());
    QVERIFY(!settings.contains(QStringLiteral("automaticallyChecksForUpdates")));

    checker.setAutomaticallyChecksForUpdates(false);
    QVERIFY(!checker.automaticallyChecksForUpdates());
    QCOMPARE(changed.count(), 1);
    // Opens a second store on the same path, so the value must have reached the file by the time
    // the setter returned.
    QCOMPARE(SettingsStore(path).boolValue(QStringLiteral("automaticallyChecksForUpdates")), std::optional(false));
    // Setting the value it already has is not a change and gives no signal.
    checker.setAutomaticallyChecksForUpdates(false);
    QCOMPARE(changed.count(), 1);

    // Whoever writes the key through the store, the property follows.
    settings.setValue(QStringLiteral("automaticallyChecksForUpdates"), true);
    QCOMPARE(changed.count(), 2);
    QVERIFY(checker.automaticallyChecksForUpdates());
    // A change to another key must not be reported as a change of this flag.
    settings.setValue(QStringLiteral("autoSave"), false);
    QCOMPARE(changed.count(), 2);

    // A value of the wrong type counts as the default.
    settings.setValue(QStringLiteral("automaticallyChecksForUpdates"), QStringLiteral("no"));
    QVERIFY(checker.automaticallyChecksForUpdates());
}

void UpdateCheckerTest::backgroundCheckShowsOnlyANewerVersion()
{
    SettingsStore settings(QString{});
    FeedServer server;
    // The two outcomes a background check keeps to itself: nothing newer, and a feed that cannot
    // be parsed.
    for (const QByteArray &body : {feed(item("0.1.0", "https://quorvi.example/")), QByteArray("<broken")}) {
        server.answer({200, body.toStdString(), {}, false});
        // A new checker for each pass, because one checker makes its background check only once.
        UpdateChecker checker(server.url(), QString::fromLatin1(kCurrent), &settings, m_transport);
        QSignalSpy result(&checker, &UpdateChecker::resultChanged);
        // Starts capturing before the check so that a log line written at any point during it is
        // caught.
        quorvi::test::StdoutCapture out;
        checker.checkInBackground();
        QVERIFY(checker.isChecking());
        QVERIFY(finishCheck(checker));
        QCOMPARE(result.count(), 0);
        QCOMPARE(checker.status(), UpdateChecker::Status::None);
        // A failure is one log line; being up to date says nothing.
        if (body.startsWith("<broken"))
            QVERIFY2(out.text().startsWith(QLatin1String("Update check failed: The update feed is not valid XML")) &&
                         out.text().count(QLatin1Char('\n')) == 1,
                     qPrintable(out.text()));
        else
            QCOMPARE(out.text(), QString());
    }

    // The same call with a newer version does report, through both the signal and the status.
    server.answer({200, feed(item("0.2.0", "https://quorvi.example/0.2.0")).toStdString(), {}, false});
    UpdateChecker checker(server.url(), QString::fromLatin1(kCurrent), &settings, m_transport);
    QSignalSpy found(&checker, &UpdateChecker::updateFound);
    checker.checkInBackground();
    QVERIFY(finishCheck(checker));
    QCOMPARE(found.count(), 1);
    QCOMPARE(checker.status(), UpdateChecker::Status::UpdateAvailable);
    QCOMPARE(checker.availableVersion(), QStringLiteral("0.2.0"));
    QCOMPARE(checker.downloadPage(), QUrl(QStringLiteral("https://quorvi.example/0.2.0")));
}

void UpdateCheckerTest::backgroundCheckRunsOncePerLaunchAndOnlyWhenOn()
{
    SettingsStore settings(QString{});
    FeedServer server;
    server.answer({200, feed(item("0.1.0", "https://quorvi.example/")).toStdString(), {}, false});

    // Set before the call, since the flag decides whether a background check starts at all.
    settings.setValue(QStringLiteral("automaticallyChecksForUpdates"), false);
    UpdateChecker off(server.url(), QString::fromLatin1(kCurrent), &settings, m_transport);
    off.checkInBackground();
    QVERIFY(!off.isChecking());

    settings.setValue(QStringLiteral("automaticallyChecksForUpdates"), true);
    // The limit of one background check belongs to the checker object, so a new one stands for a
    // new launch.
    UpdateChecker on(server.url(), QString::fromLatin1(kCurrent), &settings, m_transport);
    on.checkInBackground();
    QVERIFY(finishCheck(on));
    // Both checkers use the same server, so a count of 1 also shows that the one switched off sent
    // nothing.
    QCOMPARE(server.requests(), 1);
    on.checkInBackground();
    QVERIFY(!on.isChecking());
    // The second background call is dropped without a request; the flag is still on, so the limit
    // alone stops it.
    QCOMPARE(server.requests(), 1);
    // The user may still check as often as they like.
    on.checkForUpdates();
    QVERIFY(finishCheck(on));
    QCOMPARE(server.requests(), 2);
    // Being up to date is reported now because the user asked, whereas the background check with
    // the same feed leaves the status at None.
    QCOMPARE(on.status(), UpdateChecker::Status::UpToDate);
}

// A user check that arrives during a background check joins it instead of sending a second
// request, but the result is then reported as the user's own.
void UpdateCheckerTest::userCheckTakesOverARunningBackgroundCheck()
{
    SettingsStore settings(QString{});
    FeedServer server;
    server.answer({200, feed(item("0.1.0", "https://quorvi.example/")).toStdString(), {}, false});
    // Keeps the background request unanswered until the user's call has been made; without it the
    // check might end first.
    server.hold();
    UpdateChecker checker(server.url(), QString::fromLatin1(kCurrent), &settings, m_transport);
    checker.checkInBackground();
    QVERIFY(checker.isChecking());
    checker.checkForUpdates();
    server.release();
    QVERIFY(finishCheck(checker));
    QCOMPARE(server.requests(), 1);
    // UpToDate is what tells the two apart: a check still treated as background would have left
    // None.
    QCOMPARE(checker.status(), UpdateChecker::Status::UpToDate);
}

void UpdateCheckerTest::theFeedIsOneCappedGetThatNamesQuorvi()
{
    SettingsStore settings(QString{});
    // Stands in for the network: it answers from the prepared list and keeps each request so that
    // its fields can be read afterwards.
    test::RecordingTransport transport;
    transport.replies = {{200, feed(item("0.2.0", "https://quorvi.example/"))}};
    const QUrl url(QStringLiteral("https://quorvi.example/feed.xml"));
    UpdateChecker checker(url, QString::fromLatin1(kCurrent), &settings, transport);
    checker.checkForUpdates();
    QVERIFY(finishCheck(checker));
    QCOMPARE(checker.status(), UpdateChecker::Status::UpdateAvailable);
    QCOMPARE(transport.requests.size(), 1);
    const auto &sent = transport.requests.constFirst();
    QCOMPARE(sent.verb, QByteArray("GET"));
    QCOMPARE(sent.request.url(), url);
    QVERIFY(sent.body.isEmpty());
    // The size limit and the timeout travel with the request, so a transport has to apply them;
    // httpFailures() shows the real one stopping an endless body.
    QCOMPARE(sent.maxBodyBytes, UpdateChecker::kMaxFeedSize);
    QCOMPARE(sent.timeoutMs, UpdateChecker::kTransferTimeoutMs);
    // The user agent is the program's name and its running version, here ending in /0.1.0.
    QCOMPARE(sent.request.header(QNetworkRequest::UserAgentHeader).toString(),
             QStringLiteral("Quorvi/") + QString::fromLatin1(kCurrent));
    // Redirects stay on http(s) and never go from https to http.
    QCOMPARE(sent.request.attribute(QNetworkRequest::RedirectPolicyAttribute).toInt(),
             int(QNetworkRequest::NoLessSafeRedirectPolicy));
    // Bounds a chain of redirects, so a loop ends in a failure.
    QCOMPARE(sent.request.maximumRedirectsAllowed(), 5);
}

// A QCoreApplication is enough here: it gives the signals and the network an event loop without
// needing a display.
QTEST_GUILESS_MAIN(UpdateCheckerTest)
#include "tst_updatechecker.moc"
