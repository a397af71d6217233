/*
 * Tests the digit form used for a header's info text. qov_add_encrypt() turns each UTF-8 byte into
 * one length digit followed by that many decimal digits, e.g. 'a' (97) becomes "297", and then
 * substitutes every digit through the table infopw. qov_add_decrypt() reverses this and also
 * accepts forms the encoder never writes. It throws QovError on malformed digits and on results
 * that are not valid UTF-8. Further tests check qovAdditionalInfo(), which left-pads digits with
 * zeros to a multiple of three, and the strict checker isValidUtf8().
 */
#include "qoverror.h"
#include "scrambler.h"

#include <QtTest>

#include <algorithm>

namespace {

// The digit form before substitution, written through the table.
QString T(const char* plainDigits)
{
    QString result;
    for (const char* p = plainDigits; *p; ++p) {
        // Maps each plain digit through the table by index, so "3124" becomes infopw[3] +
        // infopw[1] + infopw[2] + infopw[4].
        result += infopw.at(*p - '0');
    }
    return result;
}

} // namespace

class TestScrambler : public QObject
{
    Q_OBJECT

private slots:
    void tableHoldsEachDigitOnce();
    void storedDigitForm();
    void encodes_data();
    void encodes();
    void decodes_data();
    void decodes();
    void refusesDigitForm_data();
    void refusesDigitForm();
    void refusesTextWithoutUtf8Form();
    void roundTrip_data();
    void roundTrip();
    void lengthField_data();
    void lengthField();
    void strictUtf8_data();
    void strictUtf8();
};

void TestScrambler::tableHoldsEachDigitOnce()
{
    QString sorted = infopw;
    std::sort(sorted.begin(), sorted.end());
    // Sorting to exactly "0123456789" shows the table is a permutation of the ten digits, which
    // keeps substitution reversible.
    QCOMPARE(sorted, QStringLiteral("0123456789"));
}

void TestScrambler::storedDigitForm()
{
    // Written out, not built through the table: before substitution these
    // bytes use all ten digits, so any other table changes the result, and
    // headers already on disk would no longer read.
    const QString text = QStringLiteral(".文档|pbkdf2_sha256$40000$");
    const QString digits = QStringLiteral(
        "6240603087308070603084808400862088665908310833083667365708870832651673670672604676629629629629604");
    QCOMPARE(qov_add_encrypt(text), digits);
    QCOMPARE(qov_add_decrypt(digits), text);
}

void TestScrambler::encodes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("digits");
    QTest::newRow("empty") << QString() << QString();
    // '|' is byte 124, three digits long, so its group is "3" then "124".
    QTest::newRow("bar") << QStringLiteral("|") << T("3124");
    // Byte 0 still needs one digit, giving the group "10".
    QTest::newRow("code 0") << QString(QChar(0)) << T("10");
    QTest::newRow("byte 7") << QString(QChar(7)) << T("17");
    QTest::newRow("a") << QStringLiteral("a") << T("297");
    // The bytes 46, 116, 120 and 116 give one two-digit group and three three-digit groups.
    QTest::newRow(".txt") << QStringLiteral(".txt")
                          << T("246"
                               "3116"
                               "3120"
                               "3116");
    // In UTF-8 this character is the three bytes 228, 184 and 173, each encoded as its own group.
    QTest::newRow("CJK") << QStringLiteral("中")
                         << T("3228"
                              "3184"
                              "3173");
}

void TestScrambler::encodes()
{
    QFETCH(QString, text);
    QFETCH(QString, digits);
    QCOMPARE(qov_add_encrypt(text), digits);
}

void TestScrambler::decodes_data()
{
    QTest::addColumn<QString>("digits");
    QTest::addColumn<QString>("text");
    // The reader accepts what the writer never makes: a cut-off last group,
    // leading zeros, length digits above 3.
    QTest::newRow("last group cut short") << T("312") << QString(QChar(12));
    QTest::newRow("leading zeros") << T("3007") << QString(QChar(7));
    QTest::newRow("code 0 first") << T("10297") << QString(QChar(0)) + QLatin1Char('a');
    QTest::newRow("code 0 inside") << T("29710297") << QStringLiteral("a") + QChar(0) + QLatin1Char('a');
    // A length digit of 9 reads the next nine digits, "000000065", which is 65, the byte 'A'.
    QTest::newRow("length digit 9") << T("9000000065") << QStringLiteral("A");
    QTest::newRow("CJK") << T("322831843173") << QStringLiteral("中");
}

void TestScrambler::decodes()
{
    QFETCH(QString, digits);
    QFETCH(QString, text);
    QCOMPARE(qov_add_decrypt(digits), text);
}

void TestScrambler::refusesDigitForm_data()
{
    QTest::addColumn<QString>("digits");
    QTest::newRow("empty") << QString();
    QTest::newRow("length 0") << T("0");
    QTest::newRow("lone length digit") << T("2");
    // After "10" gives byte 0, the digit 4 claims a group with nothing left to read, which is
    // refused.
    QTest::newRow("second group empty") << T("104");
    // 256 does not fit in a byte.
    QTest::newRow("256") << T("3256");
    // 255 is a byte, but on its own it is not valid UTF-8, as strictUtf8_data() also shows for
    // 0xFF.
    QTest::newRow("lone byte 255") << T("3255");
    QTest::newRow("letter") << T("297") + QLatin1Char('a');
    QTest::newRow("blank") << T("2") + QLatin1Char(' ') + T("97");
    QTest::newRow("minus") << QLatin1Char('-') + T("297");
}

void TestScrambler::refusesDigitForm()
{
    QFETCH(QString, digits);
    try {
        qov_add_decrypt(digits);
        QFAIL("a malformed digit form was decoded");
    } catch (const QovError& e) {
        // The batch gives these two texts a meaning of their own.
        QVERIFY(e.message() != QStringLiteral("Padding is incorrect."));
        QVERIFY(!e.message().contains(QStringLiteral("No such file or directory")));
    }
}

void TestScrambler::refusesTextWithoutUtf8Form()
{
    // Lone surrogates have no UTF-8 form, so encoding throws QovError, whether the surrogate comes
    // after other text or stands alone.
    QVERIFY_EXCEPTION_THROWN(qov_add_encrypt(QStringLiteral("a") + QChar(0xD800)), QovError);
    QVERIFY_EXCEPTION_THROWN(qov_add_encrypt(QString(QChar(0xDC00))), QovError);
}

void TestScrambler::roundTrip_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("info text") << QStringLiteral(".txt|") + QString(60, QLatin1Char('$'));
    QTest::newRow("no extension") << QStringLiteral("|pbkdf2_sha256$1$abc");
    QTest::newRow("Chinese") << QStringLiteral(".文档|密码");
    QTest::newRow("four-byte character") << QStringLiteral("\U0001F511");
    QTest::newRow("control characters") << QString::fromLatin1("\x01\x09\x7f", 3);
}

void TestScrambler::roundTrip()
{
    QFETCH(QString, text);
    const QString digits = qov_add_encrypt(text);
    const QByteArray bytes = text.toUtf8();
    // Each byte takes a length digit plus one to three digits, so n bytes give between 2n and 4n
    // digits.
    QVERIFY(digits.size() >= 2 * bytes.size() && digits.size() <= 4 * bytes.size());
    QCOMPARE(qov_add_decrypt(digits), text);
}

void TestScrambler::lengthField_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("padded");
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("7") << QStringLiteral("7") << QStringLiteral("007");
    QTest::newRow("42") << QStringLiteral("42") << QStringLiteral("042");
    QTest::newRow("97") << QStringLiteral("97") << QStringLiteral("097");
    QTest::newRow("999") << QStringLiteral("999") << QStringLiteral("999");
    // Four digits are padded to six: the result is always a multiple of three digits long, and
    // empty input stays empty.
    QTest::newRow("1000") << QStringLiteral("1000") << QStringLiteral("001000");
    QTest::newRow("12345") << QStringLiteral("12345") << QStringLiteral("012345");
}

void TestScrambler::lengthField()
{
    QFETCH(QString, text);
    QFETCH(QString, padded);
    QCOMPARE(qovAdditionalInfo(text), padded);
}

void TestScrambler::strictUtf8_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");
    QTest::newRow("ASCII") << QByteArray("abc") << true;
    QTest::newRow("CJK") << QByteArray("\xe4\xb8\xad") << true;
    QTest::newRow("U+10FFFF") << QByteArray("\xf4\x8f\xbf\xbf") << true;
    // Overlong encodings, the encoded surrogate U+D800 and code points above U+10FFFF must be
    // refused even though their byte shapes look regular.
    QTest::newRow("overlong 2") << QByteArray("\xc0\x80") << false;
    QTest::newRow("overlong 3") << QByteArray("\xe0\x80\x80") << false;
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << false;
    QTest::newRow("above U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << false;
    QTest::newRow("truncated") << QByteArray("\xe4\xb8") << false;
    QTest::newRow("lone continuation") << QByteArray("\x80") << false;
    QTest::newRow("FF") << QByteArray("\xff") << false;
}

void TestScrambler::strictUtf8()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    // The rows expected to be false are each a different way to break UTF-8: overlong forms, a
    // surrogate, a value above U+10FFFF, a cut-off sequence, a lone continuation byte and 0xFF.
    QCOMPARE(isValidUtf8(bytes), valid);
}

QTEST_APPLESS_MAIN(TestScrambler)
#include "tst_scrambler.moc"
