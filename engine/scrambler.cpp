/*
 * Implements the header scrambler, which turns a text's UTF-8 bytes into decimal groups: one
 * length digit followed by the byte's digits, each digit replaced through a 10-character table.
 * qov_add_decrypt reverses this by mapping each character back to its position in the table, then
 * reading groups. It rejects any input that does not give valid UTF-8, using the strict checker
 * isValidUtf8. hasUtf8Form refuses unpaired surrogates on the way in, so encoding cannot silently
 * change the text. qovAdditionalInfo zero-pads a number to whole triples.
 */
#include "scrambler.h"

#include "qoverror.h"

#include <QVector>

const QString infopw = QStringLiteral("3860274195");

namespace {

void checkTable(const QString& table)
{
    // The table is indexed by digit values 0 to 9 and searched by indexOf, so exactly ten
    // characters are needed.
    if (table.size() != 10) {
        throw QovError(QStringLiteral("替换表必须由10个字符组成！"));
    }
}

bool hasUtf8Form(const QString& text)
{
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate()) {
            if (i + 1 >= text.size() || !text.at(i + 1).isLowSurrogate()) {
                return false;
            }
            ++i;
        } else if (c.isLowSurrogate()) {
            return false;
        }
    }
    return true;
}

} // namespace

bool isValidUtf8(const QByteArray& bytes)
{
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.constData());
    const int n = bytes.size();
    int i = 0;
    while (i < n) {
        const unsigned char lead = s[i];
        int extra = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            if (lead == 0xE0) {
                low = 0xA0; // overlong
            } else if (lead == 0xED) {
                high = 0x9F; // surrogates
            }
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            if (lead == 0xF0) {
                low = 0x90; // overlong
            } else if (lead == 0xF4) {
                high = 0x8F; // above U+10FFFF
            }
        } else {
            return false;
        }
        // Checks that all extra continuation bytes exist before any of them is read.
        if (i + extra >= n) {
            return false; // truncated sequence
        }
        // Only the second byte has a narrowed range; the later continuation bytes use the plain 80
        // to BF range.
        if (s[i + 1] < low || s[i + 1] > high) {
            return false;
        }
        for (int k = 2; k <= extra; ++k) {
            if (s[i + k] < 0x80 || s[i + k] > 0xBF) {
                return false;
            }
        }
        i += extra + 1;
    }
    return true;
}

QString qov_add_encrypt(const QString& srcStr, const QString& password)
{
    checkTable(password);
    if (!hasUtf8Form(srcStr)) {
        throw QovError(QStringLiteral("文本中有无法转换为UTF-8的字符！"));
    }
    const QByteArray bytes = srcStr.toUtf8();
    QString result;
    result.reserve(bytes.size() * 4);
    for (const char byte : bytes) {
        const QString value = QString::number(static_cast<unsigned char>(byte));
        // The length digit is the count of decimal digits, from 1 to 3. For byte 46, this appends
        // table[2], then table[4] and table[6].
        result += password.at(value.size());
        for (const QChar digit : value) {
            result += password.at(digit.digitValue());
        }
    }
    return result;
}

QString qov_add_decrypt(const QString& srcStr, const QString& password)
{
    checkTable(password);
    // An empty text would reach digits.at(0) in the do-while loop below, so it is refused first.
    if (srcStr.isEmpty()) {
        throw QovError(QStringLiteral("信息串为空，无法还原！"));
    }
    QVector<int> digits;
    digits.reserve(srcStr.size());
    for (const QChar c : srcStr) {
        const int position = password.indexOf(c);
        if (position < 0) {
            throw QovError(QStringLiteral("信息串中有无法识别的字符，无法还原！"));
        }
        digits.append(position);
    }

    QByteArray bytes;
    int pos = 0;
    do {
        const int length = digits.at(pos);
        const int begin = pos + 1;
        // A length digit larger than the digits left is cut short at the end rather than refused.
        // A length digit of 0 gives end == begin and is refused.
        const int end = qMin(begin + length, digits.size());
        if (end <= begin) {
            throw QovError(QStringLiteral("信息串中有一组没有数字，无法还原！"));
        }
        int value = 0;
        for (int i = begin; i < end; ++i) {
            value = value * 10 + digits.at(i);
            // Stopping early keeps a long group of up to nine digits from building a large number
            // before it is refused.
            if (value > 255) {
                break;
            }
        }
        if (value > 255) {
            throw QovError(QStringLiteral("信息串中有一组的值大于255，无法还原！"));
        }
        bytes.append(static_cast<char>(value));
        pos += 1 + length;
    } while (pos < digits.size());

    if (!isValidUtf8(bytes)) {
        throw QovError(QStringLiteral("信息串还原后不是有效的UTF-8文本！"));
    }
    // The sized form: the one-argument form of Qt 5 stops at a byte 0.
    return QString::fromUtf8(bytes.constData(), bytes.size());
}

QString qovAdditionalInfo(const QString& text)
{
    QString result = text;
    // For example, "12" becomes "012" and "1234" becomes "001234"; an empty text stays empty.
    while (result.size() % 3 != 0) {
        result.prepend(QLatin1Char('0'));
    }
    return result;
}
