#include "ankiconnect.h"
#include "ankipackage.h"
#include "ankisender.h"
#include "awaittask.h"
#include "httptransport.h"
#include "pronunciationsource.h"
#include "settingsstore.h"
#include "wordentry.h"

#include "ankistandin.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace quorvi;

namespace {

// Gives bytes built from the word itself, so a test can work out the uploaded audio without a
// voice: apple gives RIFF:apple.
class FakePronunciation : public PronunciationSource
{
public:
    QByteArray wav(const QString &text, const QString &) override { return "RIFF:" + text.toUtf8(); }
};

WordEntry word(const QString &id, const QString &text)
{
    WordEntry entry;
    entry.id = id;
    entry.word = text;
    // The markup and the ampersand are expected back HTML-escaped in the note, and the tag below
    // as two_words.
    entry.definition = QStringLiteral("<i>fruit</i> & more");
    entry.translation = QStringLiteral("алим");
    entry.sourceLanguage = QStringLiteral("English");
    entry.targetLanguage = QStringLiteral("Mongolian");
    entry.tags = {QStringLiteral("two words")};
    entry.createdAt = 1741521600000;
    return entry;
}

// A loopback address where nothing listens: a stand-in that has gone.
QString deadUrl()
{
    // The string is built before gone is destroyed, so the caller gets the address of a port that
    // was really in use a moment ago.
    AnkiStandIn gone;
    return QString::fromStdString(gone.url());
}

// A sender is handed the address of audio, along with the transport and the settings, so it must
// not outlive the Fixture; the tests declare it after f.
struct Fixture {
    QTemporaryDir dir;
    SettingsStore settings{QString()};
    HttpTransport transport;
    FakePronunciation audio;
    // The queue folder itself is not created here. A test that writes the file by hand has to make
    // the folder first.
    QString queuePath() const { return dir.filePath(QStringLiteral("queue/anki-queue.json")); }
    std::unique_ptr<AnkiSender> sender()
    {
        return std::make_unique<AnkiSender>(transport, settings, queuePath(), &audio);
    }
    // If the address is refused, QVERIFY records the failure and leaves this function, not the
    // calling test.
    void pointAt(const std::string &url) { QVERIFY(settings.setAnkiConnectUrl(QString::fromStdString(url))); }
};

} // namespace

// Qt Test feeds the rows of a slot ending in _data to the slot of the same name without it. Each
// test builds its own Fixture, so none depends on another having run.
class AnkiSenderTest : public QObject
{
    Q_OBJECT
private slots:
    void savedWordBecomesANote_data();
    void savedWordBecomesANote();
    void switchedOffSendsNothing();
    void wordAlreadyInAnkiIsNotAddedAgain_data();
    void wordAlreadyInAnkiIsNotAddedAgain();
    void queueSurvivesARestart();
    void badAnswersKeepTheWord_data();
    void badAnswersKeepTheWord();
    void unreadableQueueFileIsSetAside();
    void wordsQueuedByAnotherProcessAreKept();
};

void AnkiSenderTest::savedWordBecomesANote_data()
{
    QTest::addColumn<bool>("recall");
    QTest::addRow("recognition") << false;
    QTest::addRow("with recall") << true;
}

void AnkiSenderTest::savedWordBecomesANote()
{
    QFETCH(bool, recall);
    AnkiStandIn anki;
    Fixture f;
    f.pointAt(anki.url());
    f.settings.setAnkiSendSavedWords(true);
    f.settings.setAnkiRecallCards(recall);
    auto sender = f.sender();
    sender->wordSaved(word(QStringLiteral("doc1"), QStringLiteral("apple")));
    // This text marks the end of the send, so busy() has to be false by the time it appears and is
    // checked without polling.
    QTRY_COMPARE(sender->status(), QStringLiteral("Sent 1 word"));
    QVERIFY(!sender->busy());

    // The deck and the note type made on first use.
    QVERIFY(anki.decks().count("Quorvi"));
    const auto models = anki.models();
    QVERIFY(models.count("Quorvi"));
    const nlohmann::json &model = models.at("Quorvi");
    QCOMPARE(model.at("inOrderFields").size(), std::size_t{10});
    QCOMPARE(model.at("inOrderFields").at(0).get<std::string>(), std::string("Word"));
    // Recall adds a second card template to the same note type: one template without it, two with
    // it. The fields and the number of notes stay the same.
    QCOMPARE(model.at("cardTemplates").size(), std::size_t(recall ? 2 : 1));

    const auto notes = anki.notes();
    QCOMPARE(notes.size(), std::size_t{1});
    const AnkiStandIn::Note &note = notes[0];
    QCOMPARE(note.deck, std::string("Quorvi"));
    QCOMPARE(note.fields.at("Word"), std::string("apple"));
    QCOMPARE(note.fields.at("Definition"), std::string("&lt;i&gt;fruit&lt;/i&gt; &amp; more"));
    QCOMPARE(note.fields.at("Translation"), std::string("алим"));
    // The sound's file name comes from the entry's id and not from its text, so the test derives
    // the same name to find it in the note and among the media.
    const std::string sound = AnkiPackage::audioFileName(AnkiPackage::guidFor(QStringLiteral("doc1"))).toStdString();
    QCOMPARE(note.fields.at("Audio"), "[sound:" + sound + "]");
    // Anki separates tags by spaces, so the space inside the entry's own tag becomes an
    // underscore; the quorvi tag follows it.
    QCOMPARE(note.tags, (std::vector<std::string>{"two_words", "quorvi"}));
    QCOMPARE(anki.media().at(sound), QByteArray("RIFF:apple").toBase64().toStdString());
    // An emptied queue leaves no file behind.
    QVERIFY(!QFile::exists(f.queuePath()));

    // The deck and the note type are not made twice.
    sender->wordSaved(word(QStringLiteral("doc2"), QStringLiteral("pear")));
    QTRY_COMPARE(anki.notes().size(), std::size_t{2});
    // The second note can appear before the send is over; the list of actions is read after that,
    // so that it is complete.
    QTRY_VERIFY(!sender->busy());
    const auto actions = anki.actions();
    QCOMPARE(std::count(actions.begin(), actions.end(), "createModel"), 1);
    QCOMPARE(std::count(actions.begin(), actions.end(), "createDeck"), 1);
}

void AnkiSenderTest::switchedOffSendsNothing()
{
    AnkiStandIn anki;
    Fixture f;
    f.pointAt(anki.url());
    auto sender = f.sender();
    // The saved-words switch is not touched here, so the test rests on it being off by default.
    // The word must be dropped at once, neither queued nor written to disk.
    sender->wordSaved(word(QStringLiteral("doc1"), QStringLiteral("apple")));
    QVERIFY(!sender->busy());
    QCOMPARE(sender->waiting(), 0);
    QVERIFY(anki.actions().empty());
    QVERIFY(!QFile::exists(f.queuePath()));
}

void AnkiSenderTest::wordAlreadyInAnkiIsNotAddedAgain_data()
{
    QTest::addColumn<bool>("madeByHand"); // else sent by Quorvi before
    QTest::addRow("sent before") << false;
    QTest::addRow("same word made in Anki") << true;
}

void AnkiSenderTest::wordAlreadyInAnkiIsNotAddedAgain()
{
    QFETCH(bool, madeByHand);
    AnkiStandIn anki;
    Fixture f;
    f.pointAt(anki.url());
    auto sender = f.sender();
    const WordEntry apple = word(QStringLiteral("doc1"), QStringLiteral("apple"));
    if (madeByHand) {
        // Sending pear first makes the deck and the note type that the hand-made note belongs to.
        // That note has no sound name, so apple has to be recognised by its word. The saved-words
        // switch is off, yet sendWords() sends.
        QCOMPARE(test::wait(sender->sendWords({word(QStringLiteral("other"), QStringLiteral("pear"))})).sent, 1);
        anki.addExisting({"Quorvi", "Quorvi", {{"Word", "apple"}, {"Audio", ""}}, {}});
    } else {
        QCOMPARE(test::wait(sender->sendWords({apple})).sent, 1);
    }
    const std::size_t before = anki.notes().size();
    // The same entry goes in twice but is counted once: alreadyThere is 1, not 2.
    const AnkiSender::Result again = test::wait(sender->sendWords({apple, apple}));
    QCOMPARE(again.sent, 0);
    QCOMPARE(again.alreadyThere, 1);
    QCOMPARE(again.waiting, 0);
    QVERIFY(again.error.isEmpty());
    QCOMPARE(anki.notes().size(), before);
    QCOMPARE(sender->status(), QStringLiteral("Sent 0 words (1 already in Anki)"));
}

void AnkiSenderTest::queueSurvivesARestart()
{
    Fixture f;
    QVERIFY(f.settings.setAnkiConnectUrl(deadUrl()));
    f.settings.setAnkiSendSavedWords(true);
    const WordEntry apple = word(QStringLiteral("doc1"), QStringLiteral("apple"));
    {
        // The block ends this sender's life, so the one made further down can know the words from
        // the file alone.
        auto sender = f.sender();
        sender->wordSaved(apple);
        QTRY_COMPARE(sender->status(), QStringLiteral("Anki is not running: 1 word waits"));
        QCOMPARE(sender->retryIntervalMs(), AnkiSender::kFirstRetryMs);
        // Each failed try waits longer before the next.
        const AnkiSender::Result second = test::wait(sender->sendQueue());
        // This explicit try is the second failure, so the interval doubles from kFirstRetryMs.
        QCOMPARE(second.error, QStringLiteral("Anki is not running"));
        QCOMPARE(sender->retryIntervalMs(), 2 * AnkiSender::kFirstRetryMs);
        sender->wordSaved(word(QStringLiteral("doc2"), QStringLiteral("pear")));
        QTRY_COMPARE(sender->status(), QStringLiteral("Anki is not running: 2 words wait"));
    }
    QVERIFY(QFile::exists(f.queuePath()));

    // The next start finds both words and sends them once the program runs.
    AnkiStandIn anki;
    f.pointAt(anki.url());
    auto restarted = f.sender();
    QCOMPARE(restarted->waiting(), 2);
    // Compares the entry and not just its id, and expects the word saved first at the head of the
    // queue.
    QCOMPARE(restarted->queue().at(0), apple);
    QCOMPARE(restarted->status(), QStringLiteral("Not sent yet: 2 words wait"));
    // A sender that finds words waiting has a retry interval from the start; it drops to 0 when
    // the queue has been sent.
    QVERIFY(restarted->retryIntervalMs() > 0);
    const AnkiSender::Result result = test::wait(restarted->sendQueue());
    QCOMPARE(result.sent, 2);
    QCOMPARE(restarted->status(), QStringLiteral("Sent 2 words"));
    QCOMPARE(restarted->retryIntervalMs(), 0);
    QVERIFY(!QFile::exists(f.queuePath()));
    QCOMPARE(anki.notes().size(), std::size_t{2});
}

void AnkiSenderTest::badAnswersKeepTheWord_data()
{
    QTest::addColumn<int>("mode");
    // Holds just a part of the message to look for, so the wording around it may change.
    QTest::addColumn<QString>("error");
    QTest::addRow("garbage JSON") << int(AnkiStandIn::Mode::Garbage) << "does not answer as Anki's add-on does";
    QTest::addRow("not JSON") << int(AnkiStandIn::Mode::NotJson) << "does not answer as Anki's add-on does";
    QTest::addRow("HTTP error") << int(AnkiStandIn::Mode::HttpError) << "HTTP status 500";
    QTest::addRow("old add-on") << int(AnkiStandIn::Mode::OldVersion) << "too old (version 5)";
    QTest::addRow("oversized answer") << int(AnkiStandIn::Mode::Huge) << "too large";
}

void AnkiSenderTest::badAnswersKeepTheWord()
{
    QFETCH(int, mode);
    QFETCH(QString, error);
    AnkiStandIn anki;
    anki.setMode(static_cast<AnkiStandIn::Mode>(mode));
    Fixture f;
    f.pointAt(anki.url());
    f.settings.setAnkiSendSavedWords(true);
    auto sender = f.sender();
    const AnkiSender::Result result =
        test::wait(sender->sendWords({word(QStringLiteral("doc1"), QStringLiteral("apple"))}));
    QVERIFY2(result.error.contains(error), qPrintable(result.error));
    QCOMPARE(result.waiting, 1);
    QVERIFY2(sender->status().endsWith(QLatin1String(": 1 word waits")), qPrintable(sender->status()));
    QVERIFY(anki.notes().empty());
    // A second sender reads the file, which shows that the word is on disk and not merely in the
    // first one's memory.
    QCOMPARE(f.sender()->waiting(), 1);

    // Once it answers properly, the word goes.
    anki.setMode(AnkiStandIn::Mode::Normal);
    // The same sender has to recover, so nothing it learned from the bad answer may block a later
    // try.
    QCOMPARE(test::wait(sender->sendQueue()).sent, 1);
}

void AnkiSenderTest::unreadableQueueFileIsSetAside()
{
    Fixture f;
    QDir().mkpath(QFileInfo(f.queuePath()).absolutePath());
    {
        QFile file(f.queuePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The array is cut off, so the text is not valid JSON, and even its well-formed first
        // entry is not taken. The content is kept under the .unreadable name.
        file.write("[{\"id\": \"doc1\", \"word\": \"apple\"}, {\"no id\": 1}, 7, [\"x\"");
    }
    auto sender = f.sender();
    QCOMPARE(sender->waiting(), 0);
    QFile aside(f.queuePath() + QStringLiteral(".unreadable"));
    QVERIFY(aside.open(QIODevice::ReadOnly));
    QVERIFY(aside.readAll().startsWith("[{\"id\": \"doc1\""));

    // Entries without an id or of another kind are skipped, the rest kept.
    {
        QFile file(f.queuePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Valid JSON with four items: the second has no id, and 7 and null are not objects. A
        // createdAt given as text does not cost the first its place; it reads as 0.
        file.write("[{\"id\": \"doc1\", \"word\": \"apple\", \"createdAt\": \"soon\"}, {\"word\": \"x\"}, 7, null]");
    }
    auto again = f.sender();
    QCOMPARE(again->waiting(), 1);
    QCOMPARE(again->queue().at(0).word, QStringLiteral("apple"));
    QCOMPARE(again->queue().at(0).createdAt, 0);
}

// The tray and a terminal command each hold a sender on the same file.
void AnkiSenderTest::wordsQueuedByAnotherProcessAreKept()
{
    Fixture f;
    QVERIFY(f.settings.setAnkiConnectUrl(deadUrl()));
    f.settings.setAnkiSendSavedWords(true);
    auto tray = f.sender();
    auto terminal = f.sender();
    terminal->wordSaved(word(QStringLiteral("doc1"), QStringLiteral("apple")));
    QTRY_VERIFY(!terminal->busy() && !terminal->status().isEmpty());
    tray->wordSaved(word(QStringLiteral("doc2"), QStringLiteral("pear")));
    // The tray's sender was built while the queue was empty and saved one word, so a count of two
    // means it took in the file's contents before writing. Otherwise apple would be lost.
    QTRY_COMPARE(tray->status(), QStringLiteral("Anki is not running: 2 words wait"));
    QCOMPARE(f.sender()->waiting(), 2);

    AnkiStandIn anki;
    f.pointAt(anki.url());
    QCOMPARE(test::wait(tray->sendQueue()).sent, 2);
    // The terminal's sender still remembers apple: Anki has it already.
    const AnkiSender::Result late = test::wait(terminal->sendQueue());
    QCOMPARE(late.sent, 0);
    QCOMPARE(late.alreadyThere, 1);
    QCOMPARE(anki.notes().size(), std::size_t{2});
}

// Brings a QCoreApplication without a GUI, whose event loop the tasks and the QTRY macros need.
// The moc include follows because a Q_OBJECT class in a .cpp file needs its generated code there.
QTEST_GUILESS_MAIN(AnkiSenderTest)
#include "tst_ankisender.moc"
