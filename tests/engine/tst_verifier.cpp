/*
 * Tests the password verifier text "pbkdf2_sha256$<count>$<base64 salt>$<base64 hash>".
 * pbkdf2Sha256() is checked against fixed known answers. makeVerifier() draws a fresh salt and
 * uses kVerifierIterations, while checkVerifier() parses the text, recomputes the hash and returns
 * whether it matches. checkVerifier() accepts counts up to 400,000 and stored verifiers with other
 * counts. It throws QovError on any text that does not have exactly that form.
 */
#include "qoverror.h"
#include "verifier.h"

#include <QRegularExpression>
#include <QtTest>

class TestVerifier : public QObject
{
    Q_OBJECT

private slots:
    void pbkdf2KnownAnswers_data();
    void pbkdf2KnownAnswers();
    void textForm();
    void checks_data();
    void checks();
    void saltsDiffer();
    void acceptsOwnCeiling();
    void earlierBuildsVerifier_data();
    void earlierBuildsVerifier();
    void refusesForeignForm_data();
    void refusesForeignForm();
};

void TestVerifier::pbkdf2KnownAnswers_data()
{
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("salt");
    QTest::addColumn<int>("iterations");
    QTest::addColumn<QByteArray>("derived");
    // RFC 7914, section 11 (PBKDF2-HMAC-SHA256).
    // clang-format off
    QTest::newRow("passwd/salt/1") << QByteArray("passwd") << QByteArray("salt") << 1
        << QByteArray::fromHex("55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
                               "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
    QTest::newRow("Password/NaCl/80000") << QByteArray("Password") << QByteArray("NaCl") << 80000
        << QByteArray::fromHex("4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
                               "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d");
    // clang-format on
}

void TestVerifier::pbkdf2KnownAnswers()
{
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, salt);
    QFETCH(int, iterations);
    QFETCH(QByteArray, derived);
    // The expected output is 64 bytes, twice one SHA-256 output, so the derivation must join two
    // blocks to pass.
    QCOMPARE(pbkdf2Sha256(password, salt, iterations, derived.size()), derived);
}

void TestVerifier::textForm()
{
    const QString verifier = makeVerifier(QByteArrayLiteral("secret"));
    // It sits between "|" and the end of the header's info text.
    QVERIFY(verifier.size() <= 128);
    for (const QChar c : verifier) {
        // Only printable ASCII without space is allowed, and '|' is excluded because it marks
        // where the verifier begins.
        QVERIFY(c.unicode() >= 33 && c.unicode() <= 126);
        QVERIFY(c != QLatin1Char('|'));
    }
    static const QRegularExpression form(
        QStringLiteral("^pbkdf2_sha256\\$%1\\$[A-Za-z0-9+/=]{24}\\$[A-Za-z0-9+/=]{44}$").arg(kVerifierIterations));
    QVERIFY2(form.match(verifier).hasMatch(), qPrintable(verifier));
}

void TestVerifier::checks_data()
{
    QTest::addColumn<QByteArray>("made");
    QTest::addColumn<QByteArray>("tried");
    QTest::addColumn<bool>("match");
    QTest::newRow("same") << QByteArray("secret") << QByteArray("secret") << true;
    QTest::newRow("other") << QByteArray("secret") << QByteArray("Secret") << false;
    QTest::newRow("trailing blank") << QByteArray("secret") << QByteArray("secret ") << false;
    QTest::newRow("Chinese") << QStringLiteral("密码").toUtf8() << QStringLiteral("密码").toUtf8() << true;
    // An empty password still yields a verifier that matches only itself.
    QTest::newRow("empty against empty") << QByteArray() << QByteArray() << true;
}

void TestVerifier::checks()
{
    QFETCH(QByteArray, made);
    QFETCH(QByteArray, tried);
    QFETCH(bool, match);
    // A wrong password makes checkVerifier() return false rather than throw, unlike the malformed
    // forms below.
    QCOMPARE(checkVerifier(tried, makeVerifier(made)), match);
}

void TestVerifier::saltsDiffer()
{
    // With a random salt, two verifiers of the same password differ, and equality would point to a
    // fixed salt.
    QVERIFY(makeVerifier(QByteArrayLiteral("secret")) != makeVerifier(QByteArrayLiteral("secret")));
}

void TestVerifier::acceptsOwnCeiling()
{
    // Every count up to 400,000 is read, whatever count new verifiers get.
    const QByteArray salt(16, 's');
    // The salt and hash lengths here are the 16 and 32 bytes that checkVerifier() demands, so only
    // the count is under test.
    const QByteArray hash = pbkdf2Sha256(QByteArrayLiteral("pw"), salt, 400000, 32);
    const QString verifier = QStringLiteral("pbkdf2_sha256$400000$%1$%2")
                                 .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(hash.toBase64()));
    QVERIFY(checkVerifier(QByteArrayLiteral("pw"), verifier));
}

void TestVerifier::earlierBuildsVerifier_data()
{
    QTest::addColumn<QByteArray>("tried");
    QTest::addColumn<bool>("match");
    QTest::newRow("its password") << QByteArray("correct horse") << true;
    QTest::newRow("another password") << QByteArray("correct horse ") << false;
}

void TestVerifier::earlierBuildsVerifier()
{
    QFETCH(QByteArray, tried);
    QFETCH(bool, match);
    // Made by a build that wrote 40,000 iterations, for "correct horse".
    const QString verifier =
        QStringLiteral("pbkdf2_sha256$40000$JQld8FURI67WHVD2yVxreg==$oA/Tmb68OuYf1EVx0ycCuvnXGuSY82pvJ8ZUVaS4IZg=");
    QCOMPARE(checkVerifier(tried, verifier), match);
}

void TestVerifier::refusesForeignForm_data()
{
    QTest::addColumn<QString>("verifier");
    const QString salt = QString::fromLatin1(QByteArray(16, 's').toBase64());
    const QString hash = QString::fromLatin1(QByteArray(32, 'h').toBase64());
    const auto make = [&](const QString& scheme, const QString& count, const QString& s, const QString& h) {
        return scheme + QLatin1Char('$') + count + QLatin1Char('$') + s + QLatin1Char('$') + h;
    };
    const QString scheme = QStringLiteral("pbkdf2_sha256");
    QTest::newRow("empty") << QString();
    QTest::newRow("scheme only") << scheme;
    QTest::newRow("unknown scheme") << make(QStringLiteral("pbkdf2_sha1"), QStringLiteral("1000"), salt, hash);
    QTest::newRow("no count") << make(scheme, QString(), salt, hash);
    // The count must be plain decimal digits from 1 to 400,000: zero, a sign, words, 400,001 and a
    // value too large for an int are all refused.
    QTest::newRow("count 0") << make(scheme, QStringLiteral("0"), salt, hash);
    QTest::newRow("signed count") << make(scheme, QStringLiteral("+1000"), salt, hash);
    QTest::newRow("count not a number") << make(scheme, QStringLiteral("lots"), salt, hash);
    QTest::newRow("count above ceiling") << make(scheme, QStringLiteral("400001"), salt, hash);
    QTest::newRow("huge count") << make(scheme, QStringLiteral("99999999999999"), salt, hash);
    // The salt must decode to exactly 16 bytes and the hash to exactly 32, so 15 and 33 bytes
    // fail.
    QTest::newRow("short salt") << make(scheme, QStringLiteral("1000"),
                                        QString::fromLatin1(QByteArray(15, 's').toBase64()), hash);
    QTest::newRow("long hash") << make(scheme, QStringLiteral("1000"), salt,
                                       QString::fromLatin1(QByteArray(33, 'h').toBase64()));
    QTest::newRow("bad base64") << make(scheme, QStringLiteral("1000"), QStringLiteral("!!!!"), hash);
    // A fifth '$' field is refused, so the text must hold exactly four fields.
    QTest::newRow("extra field") << make(scheme, QStringLiteral("1000"), salt, hash) + QStringLiteral("$x");
}

void TestVerifier::refusesForeignForm()
{
    QFETCH(QString, verifier);
    // Every row must throw QovError rather than return false.
    QVERIFY_EXCEPTION_THROWN(checkVerifier(QByteArrayLiteral("pw"), verifier), QovError);
}

QTEST_APPLESS_MAIN(TestVerifier)
#include "tst_verifier.moc"
