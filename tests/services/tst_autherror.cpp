/*
 * Tests how a failed sign-in becomes text in two steps: AuthError turns a server message or an
 * HTTP reply into a numeric code with a description, and AuthService::friendlyText() turns those
 * into the sentence a user sees. The first three tests are driven by tables whose rows pair an
 * input with the expected result. The last one checks that friendlyText(), given an AuthError,
 * shows a general sentence while the full error goes to standard output. The calls are direct and
 * need no server.
 */
#include "autherror.h"
#include "authservice.h"
#include "stdoutcapture.h"

#include <QtTest>

using quorvi::AuthError;
using quorvi::AuthService;

class AuthErrorTest : public QObject
{
    Q_OBJECT
private slots:
    void serverCodes_data();
    void serverCodes();
    void replies_data();
    void replies();
    void friendlyTexts_data();
    void friendlyTexts();
    void logLineCarriesTheRealDescription();
};

void AuthErrorTest::serverCodes_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("description");
    // Rows without a detail take their expected text from defaultDescription(), so they check the
    // mapping and not the wording. Codes outside the mapping share this one.
    const QString internal = AuthError::defaultDescription(AuthError::InternalError);
    QTest::addRow("login credentials") << "INVALID_LOGIN_CREDENTIALS" << 17004 << AuthError::defaultDescription(17004);
    // The code is read before the first colon and the text after it replaces the default
    // description. The second colon belongs to that text and is kept.
    QTest::addRow("idp response") << "INVALID_IDP_RESPONSE : Invalid Idp Response: audience" << 17004
                                  << "Invalid Idp Response: audience";
    QTest::addRow("pending token") << "INVALID_PENDING_TOKEN" << 17004 << AuthError::defaultDescription(17004);
    QTest::addRow("disabled") << "USER_DISABLED" << 17005 << AuthError::defaultDescription(17005);
    // Different server codes may share a number: this one and PASSWORD_LOGIN_DISABLED both give
    // 17006, and the three for a missing user below give 17011.
    QTest::addRow("not allowed") << "OPERATION_NOT_ALLOWED" << 17006 << AuthError::defaultDescription(17006);
    QTest::addRow("password login disabled")
        << "PASSWORD_LOGIN_DISABLED" << 17006 << AuthError::defaultDescription(17006);
    QTest::addRow("email exists") << "EMAIL_EXISTS" << 17007 << AuthError::defaultDescription(17007);
    QTest::addRow("invalid email") << "INVALID_EMAIL" << 17008 << AuthError::defaultDescription(17008);
    QTest::addRow("invalid identifier") << "INVALID_IDENTIFIER" << 17008 << AuthError::defaultDescription(17008);
    QTest::addRow("wrong password") << "INVALID_PASSWORD" << 17009 << AuthError::defaultDescription(17009);
    QTest::addRow("too many, detail") << "TOO_MANY_ATTEMPTS_TRY_LATER : Wait 60 s" << 17010 << "Wait 60 s";
    QTest::addRow("email not found") << "EMAIL_NOT_FOUND" << 17011 << AuthError::defaultDescription(17011);
    QTest::addRow("user not found") << "USER_NOT_FOUND" << 17011 << AuthError::defaultDescription(17011);
    QTest::addRow("invalid local id") << "INVALID_LOCAL_ID" << 17011 << AuthError::defaultDescription(17011);
    QTest::addRow("too old") << "CREDENTIAL_TOO_OLD_LOGIN_AGAIN" << 17014 << AuthError::defaultDescription(17014);
    QTest::addRow("id token") << "INVALID_ID_TOKEN" << 17017 << AuthError::defaultDescription(17017);
    QTest::addRow("token expired") << "TOKEN_EXPIRED" << 17021 << AuthError::defaultDescription(17021);
    QTest::addRow("linked") << "FEDERATED_USER_ID_ALREADY_LINKED" << 17025 << AuthError::defaultDescription(17025);
    QTest::addRow("weak, detail") << "WEAK_PASSWORD : Password should be at least 6 characters" << 17026
                                  << "Password should be at least 6 characters";
    QTest::addRow("custom token") << "INVALID_CUSTOM_TOKEN" << 17000 << AuthError::defaultDescription(17000);
    QTest::addRow("mismatch") << "CREDENTIAL_MISMATCH" << 17002 << AuthError::defaultDescription(17002);
    // A code the mapping lacks must still give an error: it becomes 17999 with the general
    // description, which does not pass on the server's own word.
    QTest::addRow("unlisted") << "MISSING_PASSWORD" << 17999 << internal;
    QTest::addRow("unlisted refresh") << "INVALID_REFRESH_TOKEN" << 17999 << internal;
    QTest::addRow("split at the first colon only") << "INVALID_EMAIL : a: b : c" << 17008 << "a: b : c";
    // With nothing after the colon the default has to step in, or the description would be empty.
    QTest::addRow("colon without detail") << "USER_DISABLED :" << 17005 << AuthError::defaultDescription(17005);
    // Codes are compared with regard to case, so this is not INVALID_PASSWORD and gives 17999
    // instead of 17009.
    QTest::addRow("lower case is another code") << "invalid_password" << 17999 << internal;
    QTest::addRow("empty") << "" << 17999 << internal;
}

void AuthErrorTest::serverCodes()
{
    QFETCH(QString, message);
    QFETCH(int, code);
    QFETCH(QString, description);
    const AuthError error = AuthError::fromServerMessage(message);
    QCOMPARE(error.code(), code);
    QCOMPARE(error.description(), description);
    // The domain does not depend on the message, so unlisted and empty ones are held to it too.
    QCOMPARE(error.domain(), QStringLiteral("FIRAuthErrorDomain"));
}

void AuthErrorTest::replies_data()
{
    QTest::addColumn<bool>("gotResponse");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("code");
    QTest::addRow("no response") << false << 0 << QByteArray() << 17020;
    // Without a response the body must not be looked at: the code stays 17020 even when bytes are
    // handed over.
    QTest::addRow("no response, stray bytes") << false << 0 << QByteArray("x") << 17020;
    // The server's code stands in error.message. The number beside it repeats the HTTP status and
    // must not be taken for the result: 400 goes in, 17009 comes out.
    QTest::addRow("error object") << true << 400
                                  << QByteArray(R"({"error":{"code":400,"message":"INVALID_PASSWORD","errors":[]}})")
                                  << 17009;
    // A body that cannot be read as an error object ends as 17999, whatever the status.
    QTest::addRow("not json") << true << 502 << QByteArray("<html>Bad gateway</html>") << 17999;
    QTest::addRow("json but not an object") << true << 400 << QByteArray("[1,2]") << 17999;
    QTest::addRow("message not a string") << true << 400 << QByteArray(R"({"error":{"message":17}})") << 17999;
    // The message is free text that matches no code, so the reason in the errors list has to
    // decide.
    QTest::addRow("key invalid reason")
        << true << 400 << QByteArray(R"({"error":{"message":"API key not valid.","errors":[{"reason":"keyInvalid"}]}})")
        << 17023;
    QTest::addRow("referer reason")
        << true << 403 << QByteArray(R"({"error":{"message":"blocked","errors":[{"reason":"ipRefererBlocked"}]}})")
        << 17028;
    // A reply with status 200 can still be a failure; here the code stands in errorMessage at the
    // top level and not inside an error object.
    QTest::addRow("200 with errorMessage")
        << true << 200 << QByteArray(R"({"errorMessage":"INVALID_IDP_RESPONSE"})") << 17004;
    // Ten mebibytes of one letter: the body must be cut down before it goes into the error, which
    // the size check in replies() would otherwise catch.
    QTest::addRow("huge body") << true << 500 << QByteArray(10 * 1024 * 1024, 'x') << 17999;
    // An array opened 100000 times and not closed once has to end as an unreadable body, without
    // the parser running out of stack.
    QTest::addRow("deep nesting") << true << 400 << QByteArray(100000, '[') << 17999;
}

void AuthErrorTest::replies()
{
    QFETCH(bool, gotResponse);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, code);
    const AuthError error = AuthError::fromReply(gotResponse, status, body, QStringLiteral("Connection refused"));
    QCOMPARE(error.code(), code);
    // Bounds the text that goes into the log line, for the small bodies as for the huge one.
    QVERIFY(error.userInfoText().size() < 2048);
}

void AuthErrorTest::friendlyTexts_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("text");
    // The description is a mere x in this group, so a row passes only if the code alone picks the
    // sentence.
    QTest::addRow("17004") << 17004 << "x"
                           << "Invalid email or password.";
    QTest::addRow("17005") << 17005 << "x"
                           << "This account has been disabled.";
    QTest::addRow("17008") << 17008 << "x"
                           << "Invalid email address.";
    QTest::addRow("17009") << 17009 << "x"
                           << "Incorrect password. Please try again.";
    QTest::addRow("17010") << 17010 << "x"
                           << "Too many attempts. Please try again later.";
    QTest::addRow("17011") << 17011 << "x"
                           << "No account found with this email.";
    QTest::addRow("17020") << 17020 << "x"
                           << "Network error. Check your connection.";
    // The code is looked up before the description is searched, so 17009 keeps its own sentence
    // although the description mentions the keychain.
    QTest::addRow("listed code wins over keychain") << 17009 << "keychain"
                                                    << "Incorrect password. Please try again.";
    // A code without a sentence of its own lets its description through unchanged.
    QTest::addRow("unlisted, ordinary") << 17026 << "Password should be at least 6 characters"
                                        << "Password should be at least 6 characters";
    // A description that speaks of the keychain tells the user nothing they can act on, so the
    // general sentence takes its place.
    QTest::addRow("keychain") << 17995 << "An error occurred when accessing the keychain."
                              << "Sign-in failed. Please try again.";
    QTest::addRow("Keychain") << 17999 << "Keychain locked"
                              << "Sign-in failed. Please try again.";
    QTest::addRow("SecItem") << 17999 << "SecItemAdd failed"
                             << "Sign-in failed. Please try again.";
    // The search goes by exact spelling: keychain, Keychain and SecItem match, but KEYCHAIN and
    // secitem do not and are shown as they are. Ignoring case would break these two rows.
    QTest::addRow("KEYCHAIN is not the rule") << 17999 << "KEYCHAIN"
                                              << "KEYCHAIN";
    QTest::addRow("secitem is not the rule") << 17999 << "secitem"
                                             << "secitem";
    // A negative code is treated like other codes without a sentence.
    QTest::addRow("google, unlisted") << -1 << "Google sign-in failed: invalid_grant"
                                      << "Google sign-in failed: invalid_grant";
}

void AuthErrorTest::friendlyTexts()
{
    QFETCH(int, code);
    QFETCH(QString, description);
    QFETCH(QString, text);
    QCOMPARE(AuthService::friendlyText(code, description), text);
}

void AuthErrorTest::logLineCarriesTheRealDescription()
{
    // The given text becomes the failureReason in the user info; code 17995 and the description
    // are fixed by keychain() itself.
    const AuthError error = AuthError::keychain(QStringLiteral("Cannot autolaunch D-Bus"));
    QString text;
    // Begins after the error is built, so what it collects comes from friendlyText(). Its
    // destructor gives standard output back when the test ends.
    quorvi::test::StdoutCapture capture;
    text = AuthService::friendlyText(error);
    QCOMPARE(text, QStringLiteral("Sign-in failed. Please try again."));
    // Compared whole, including the final newline, so a second line or a missing part fails as
    // well.
    QCOMPARE(capture.text(), QStringLiteral("[AuthService] sign-in error: domain=FIRAuthErrorDomain code=17995 "
                                            "userInfo={failureReason=Cannot autolaunch D-Bus} "
                                            "description=An error occurred when accessing the keychain.\n"));
}

QTEST_GUILESS_MAIN(AuthErrorTest)
#include "tst_autherror.moc"
