#include "qovencAndDec.h"

#include "chunkpipeline.h"
#include "cipher.h"
#include "fileio.h"
#include "filenames.h"
#include "padding.h"
#include "qoverror.h"
#include "scrambler.h"
#include "verifier.h"

#include <QtEndian>

#include <algorithm>

const QString houzhui = QStringLiteral(".zkep");

const QString MsgAlreadyEncrypted = QStringLiteral("文件已经被本软件加密过，无需再次加密！");
const QString MsgPasswordMismatch = QStringLiteral("密码有误，请重新输入密码！");

const QString MsgHeaderTooShort = QStringLiteral("文件太短，不是本软件的加密文件！");
const QString MsgBadLengthField = QStringLiteral("文件头的长度字段无效，不是本软件的加密文件！");
const QString MsgNoVerifier = QStringLiteral("文件头缺少密码校验信息，不是本软件的加密文件！");
const QString MsgBadStoredExtension = QStringLiteral("文件头中的扩展名无效，不是本软件的加密文件！");
const QString MsgSameFile = QStringLiteral("输出文件与输入文件是同一个文件，已停止处理！");
const QString MsgInputChanged = QStringLiteral("文件在处理过程中被改动，请重试！");
const QString MsgExtensionTooLong = QStringLiteral("文件的扩展名太长，无法加密！");
const QString MsgKeyNotUtf8 = QStringLiteral("密码不是有效的UTF-8文本！");
const QString MsgBadChunkSize = QStringLiteral("分块大小必须在1字节到1GiB之间！");
const QString MsgNameTooShort = QStringLiteral("加密文件的文件名太短，无法得出解密后的文件名！");
const QString MsgDeviceName = QStringLiteral("文件名是Windows保留的设备名，无法加密！");

namespace {

constexpr int kFileSizeField = 8;
constexpr int kLengthField = 3;
constexpr int kMaxInfoLength = 999;
constexpr int kFixedHeader = kFileSizeField + kAesBlockSize + kLengthField;
// A chunk is held in memory and handed to the cipher in one piece.
constexpr qint64 kMaxChunkSize = qint64(1) << 30;

// "\\" and "/" end a folder on every system; a drive prefix ends one where
// there are drives.
int finalComponentStart(const QString& path)
{
    const int afterSeparator = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\'))) + 1;
    return std::max(afterSeparator, drivePrefixLength(path));
}

// Whether the last name of `path` is one that Windows takes for a device
// (see isDeviceFileName).
bool namesDevice(const QString& path)
{
    return isDeviceFileName(path.mid(finalComponentStart(path)));
}

void checkChunkSize(qint64 chunksize)
{
    if (chunksize <= 0 || chunksize > kMaxChunkSize) {
        throw QovError(MsgBadChunkSize);
    }
}

qint64 chunkCount(qint64 dataSize, qint64 chunksize)
{
    return dataSize <= 0 ? 0 : (dataSize - 1) / chunksize + 1;
}

// A chunk buffer needs room for a block of padding.
std::size_t chunkBufferSize(qint64 chunksize, qint64 dataSize)
{
    return static_cast<std::size_t>(std::min(chunksize, std::max<qint64>(dataSize, 0))) + kAesBlockSize;
}

// A read that ends early or a file that goes on past the size measured at the
// start means the file changed under us; its container would be wrong.
void readExactly(InputFile& in, char* buffer, qint64 size)
{
    if (in.read(buffer, static_cast<std::size_t>(size)) != static_cast<std::size_t>(size)) {
        throw QovError(MsgInputChanged);
    }
}

void checkAtEnd(InputFile& in)
{
    char probe;
    if (in.read(&probe, 1) != 0) {
        throw QovError(MsgInputChanged);
    }
}

// The steps that move `dataSize` bytes from `in`, where it stands, to `out`
// in chunks of `chunksize`; the caller adds what is done to each chunk.
ChunkSteps fileSteps(InputFile& in, SafeOutputFile& out, qint64 dataSize, qint64 chunksize)
{
    ChunkSteps steps;
    steps.read = [&in, dataSize, chunksize](qint64 index, char* buffer) {
        const qint64 want = std::min(chunksize, dataSize - index * chunksize);
        readExactly(in, buffer, want);
        return static_cast<std::size_t>(want);
    };
    steps.write = [&out](const char* data, std::size_t length) { out.write(data, length); };
    steps.afterLastWrite = [&in] { checkAtEnd(in); };
    return steps;
}

QByteArray readHeaderField(InputFile& in, int size)
{
    QByteArray field(size, Qt::Uninitialized);
    if (in.read(field.data(), static_cast<std::size_t>(size)) != static_cast<std::size_t>(size)) {
        throw QovError(MsgHeaderTooShort);
    }
    return field;
}

void checkKeyText(const QByteArray& key)
{
    if (!isValidUtf8(key)) {
        throw QovError(MsgKeyNotUtf8);
    }
}

// add_to_16's result, wiped when it goes: OpenSSL keeps a key schedule of
// its own (and wipes it), and the padded copy must not stay in freed memory.
class PaddedKey
{
public:
    explicit PaddedKey(const QByteArray& key) : m_bytes(add_to_16(key)) {}
    ~PaddedKey() { wipeSecret(m_bytes); }
    PaddedKey(const PaddedKey&) = delete;
    PaddedKey& operator=(const PaddedKey&) = delete;

    const QByteArray& bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
};

// The cipher of the key rule's key; the padded key is wiped once the cipher
// has it, and also when the cipher refuses it.
AesCbc keyedCipher(const QByteArray& key, const QByteArray& iv, AesCbc::Direction direction)
{
    const PaddedKey padded(key);
    return AesCbc(padded.bytes(), iv, direction);
}

} // namespace

QByteArray add_to_16(const QByteArray& text)
{
    // Bytes of its own, also for a text of whole blocks, so that its holder
    // can wipe the key without reaching the password's own bytes.
    QByteArray key(text.size() + (16 - text.size() % 16) % 16, '\0');
    std::copy(text.begin(), text.end(), key.begin());
    return key;
}

PathParts splitExtension(const QString& path)
{
    const int componentStart = finalComponentStart(path);
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot > componentStart) {
        for (int i = componentStart; i < dot; ++i) {
            if (path.at(i) != QLatin1Char('.')) {
                return {path.left(dot), path.mid(dot)};
            }
        }
    }
    return {path, QString()};
}

void encrypt_file(const QByteArray& key, const QString& in_filename, const QString& out_filename, qint64 chunksize)
{
    checkChunkSize(chunksize);
    const PathParts parts = splitExtension(in_filename);
    const QString outPath = out_filename.isEmpty() ? parts.root + houzhui : out_filename;

    const QByteArray iv = randomBytes(kAesBlockSize);
    AesCbc encryptor = keyedCipher(key, iv, AesCbc::Direction::Encrypt);

    // The row's folder is held from here on: the input and the output are
    // looked up in that folder, whatever is done to its path meanwhile.
    const Folder folder(in_filename);
    InputFile in(folder, in_filename);
    const qint64 filesize = in.size();
    const QString& extension = parts.extension;

    checkKeyText(key);
    const QString info = qov_add_encrypt(extension + QLatin1Char('|') + makeVerifier(key), infopw);
    if (info.size() > kMaxInfoLength) {
        throw QovError(MsgExtensionTooLong);
    }
    const QString lengthField = qovAdditionalInfo(QString::number(info.size()));

    if (extension == houzhui) {
        throw QovError(MsgAlreadyEncrypted);
    }
    SafeOutputFile out(folder, outPath);
    // x.ZKEP names the same file as its container x.zkep where case is
    // ignored, and an explicit output may name the input itself.
    if (out.replaces(in)) {
        throw QovError(MsgSameFile);
    }
    in.open();
    // CON.txt's container CON.zkep is such a name too, and its plain file
    // would be refused when decrypted.
    if (namesDevice(outPath)) {
        throw QovError(MsgDeviceName);
    }
    out.open();

    char sizeField[kFileSizeField];
    qToLittleEndian(static_cast<quint64>(filesize), sizeField);
    out.write(sizeField, sizeof sizeField);
    out.write(iv.constData(), static_cast<std::size_t>(iv.size()));
    const QByteArray tail = (lengthField + info).toLatin1();
    out.write(tail.constData(), static_cast<std::size_t>(tail.size()));

    const qint64 chunks = chunkCount(filesize, chunksize);
    ChunkSteps steps = fileSteps(in, out, filesize, chunksize);
    steps.transform = [&](qint64 index, char* buffer, std::size_t length) {
        if (index == chunks - 1) {
            length = static_cast<std::size_t>(padInPlace(buffer, static_cast<int>(length), kAesBlockSize));
        }
        encryptor.process(buffer, length);
        return length;
    };
    runChunks(chunks, chunkBufferSize(chunksize, filesize), steps);
    out.commit();
}

void decrypt_file(const QByteArray& key, const QString& in_filename, const QString& out_filename, qint64 chunksize)
{
    checkChunkSize(chunksize);
    const Folder folder(in_filename);
    InputFile in(folder, in_filename);
    in.open();

    readHeaderField(in, kFileSizeField); // the plain size is not needed to read the container
    const QByteArray iv = readHeaderField(in, kAesBlockSize);
    const QByteArray lengthField = readHeaderField(in, kLengthField);
    if (!std::all_of(lengthField.begin(), lengthField.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        throw QovError(MsgBadLengthField);
    }
    const int infoLength = lengthField.toInt();
    const QByteArray infoDigits = readHeaderField(in, infoLength);
    const QString info = qov_add_decrypt(QString::fromUtf8(infoDigits.constData(), infoDigits.size()), infopw);

    const int bar = info.indexOf(QLatin1Char('|'));
    if (bar < 0) {
        throw QovError(MsgNoVerifier);
    }
    const QString extension = info.left(bar);
    // The output must be a file of the container's folder, and the file
    // named: a byte 0 would end the name at the system's interface, and on
    // Windows a colon would write a stream of another file.
    if (!extension.isEmpty() && (!extension.startsWith(QLatin1Char('.')) || extension.contains(QLatin1Char('\\')) ||
                                 !canEndFileName(extension))) {
        throw QovError(MsgBadStoredExtension);
    }
    QString outPath = out_filename;
    if (outPath.isEmpty()) {
        // Cutting five characters off a shorter name would reach into the
        // folder's own name and put the output elsewhere.
        if (in_filename.size() - finalComponentStart(in_filename) < houzhui.size()) {
            throw QovError(MsgNameTooShort);
        }
        outPath = in_filename.left(in_filename.size() - houzhui.size()) + extension;
    }
    // A plain file that Explorer could neither open nor delete (CON.zkep
    // would give CON.txt).
    if (namesDevice(outPath)) {
        throw QovError(MsgBadStoredExtension);
    }
    const int nextBar = info.indexOf(QLatin1Char('|'), bar + 1);
    const QString verifier = info.mid(bar + 1, nextBar < 0 ? -1 : nextBar - bar - 1);

    checkKeyText(key);
    if (!checkVerifier(key, verifier)) {
        throw QovError(MsgPasswordMismatch);
    }

    AesCbc decryptor = keyedCipher(key, iv, AesCbc::Direction::Decrypt);
    SafeOutputFile out(folder, outPath);
    if (out.replaces(in)) {
        throw QovError(MsgSameFile);
    }
    out.open();
    const qint64 encrypted_filesize = in.size();
    qint64 pos = kFixedHeader + infoLength;
    if (encrypted_filesize < pos) {
        throw QovError(MsgInputChanged);
    }

    const qint64 ciphertextSize = encrypted_filesize - pos;
    const qint64 chunks = chunkCount(ciphertextSize, chunksize);
    ChunkSteps steps = fileSteps(in, out, ciphertextSize, chunksize);
    steps.transform = [&](qint64 index, char* buffer, std::size_t length) {
        decryptor.process(buffer, length);
        if (index == chunks - 1) {
            length = static_cast<std::size_t>(unpaddedLength(buffer, static_cast<int>(length), kAesBlockSize));
        }
        return length;
    };
    runChunks(chunks, chunkBufferSize(chunksize, ciphertextSize), steps);
    out.commit();
}
