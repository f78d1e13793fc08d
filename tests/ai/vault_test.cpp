/*
 * Checks the sealed file format against a second implementation built here from plain HMAC and
 * zlib calls. Helpers take a sealed file apart or assemble one, so the tests can compare the
 * vault's output with independent results and feed it files that carry a valid tag over bad
 * contents. A sealed file is 4 bytes of magic, a 16-byte nonce, the enciphered gzip stream and a
 * 32-byte tag, so it is 52 bytes longer than the stream. Later tests cover strict key and Base64
 * parsing, replacing files on disk, and a failing random source.
 */
#include "ai/secure_random.h"
#include "ai/vault.h"

#include <QDir>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <zlib.h>

namespace {

// Gives a repeatable key per seed, with each byte reduced modulo 256: seed 1 starts 31, 38, 45 and
// seed 2 starts 62, 69, 76. Different encryption and tag keys would expose a mix-up of the two.
Vault::Key keyOf(int seed)
{
    Vault::Key k{};
    for (size_t i = 0; i < k.size(); ++i)
        k[i] = static_cast<unsigned char>(seed * 31 + int(i) * 7);
    return k;
}

QByteArray bytesOf(const Vault::Key& k) { return QByteArray(reinterpret_cast<const char*>(k.data()), 32); }

QByteArray hmac(const QByteArray& key, const QByteArray& msg)
{
    // Qt takes the message first and the key second, the reverse of this helper's parameters.
    return QMessageAuthenticationCode::hash(msg, key, QCryptographicHash::Sha256);
}

// The keystream computed the plain way: one separate HMAC per block.
QByteArray referenceStream(const QByteArray& encKey, const QByteArray& nonce, qsizetype len)
{
    QByteArray out;
    // Each round adds a 32-byte block, so 100 bytes take four blocks, or 128 bytes, and the
    // surplus is cut off at the end.
    for (quint32 i = 0; out.size() < len; ++i) {
        QByteArray msg = nonce;
        // The block number follows the nonce as four bytes, highest first, so block 1 ends in 00
        // 00 00 01.
        msg.append(char(i >> 24)).append(char(i >> 16)).append(char(i >> 8)).append(char(i));
        out += hmac(encKey, msg);
    }
    return out.left(len);
}

QByteArray xorWith(QByteArray data, const QByteArray& stream)
{
    // The stream must be at least as long as the data. Applying the same stream twice restores the
    // input, so this both enciphers and deciphers.
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = char(data[i] ^ stream[i]);
    return data;
}

std::optional<QByteArray> inflateGzip(const QByteArray& gz)
{
    z_stream zs{};
    // 31 is the largest window, 15, plus 16, which makes zlib expect a gzip header and trailer.
    if (inflateInit2(&zs, 31) != Z_OK)
        return std::nullopt;
    // Inflation happens in one call, so the whole text must fit into these 64 MiB. A larger one
    // would not reach Z_STREAM_END and would come back as nullopt.
    QByteArray out(64 << 20, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.constData()));
    zs.avail_in = uInt(gz.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    const int rc = inflate(&zs, Z_FINISH);
    out.resize(qsizetype(zs.total_out));
    inflateEnd(&zs);
    if (rc != Z_STREAM_END)
        return std::nullopt;
    return out;
}

QByteArray randomBytes(int n, quint32 seed)
{
    QRandomGenerator g(seed);
    QByteArray b(n, '\0');
    for (char& c : b)
        c = char(g.bounded(256));
    return b;
}

// A sealed file assembled by the test from its parts, with a valid tag.
QByteArray assemble(const QByteArray& magic, const QByteArray& nonce, const QByteArray& packed, const Vault::Key& enc,
                    const Vault::Key& mac)
{
    // The tag is computed over magic, nonce and ciphertext together, so even a file with a wrong
    // magic gets a matching tag.
    QByteArray body = magic + nonce + xorWith(packed, referenceStream(bytesOf(enc), nonce, packed.size()));
    return body + hmac(bytesOf(mac), body);
}

QByteArray gzipOf(const QByteArray& plain)
{
    z_stream zs{};
    deflateInit2(&zs, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    // deflateBound needs the initialised stream, as the bound depends on its settings. The buffer
    // must hold the complete output because deflate is called only once.
    QByteArray out(int(deflateBound(&zs, uLong(plain.size()))) + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.constData()));
    zs.avail_in = uInt(plain.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(qsizetype(zs.total_out));
    deflateEnd(&zs);
    return out;
}

// Makes random draws fail for as long as the object lives. The destructor clears the override even
// when an ASSERT leaves the test early, so later tests are not affected.
struct RandomFailure {
    RandomFailure()
    {
        SecureRandom::setSourceForTest([](void*, size_t) { return false; });
    }
    ~RandomFailure() { SecureRandom::setSourceForTest({}); }
};

} // namespace

TEST(Vault, LayoutMatchesAnIndependentHmac)
{
    const Vault::Key enc = keyOf(1), mac = keyOf(2);
    const Vault v = Vault::fromSubkeys(enc, mac);
    const QByteArray plain = randomBytes(100, 7); // incompressible: the ciphertext spans several blocks
    const QByteArray sealed = *v.seal(plain);

    ASSERT_EQ(sealed.left(4), QByteArray("YFV1"));
    const QByteArray nonce = sealed.mid(4, 16);
    const qsizetype n = sealed.size() - 52;
    // More than 64 bytes means at least three keystream blocks, so an error in the counter cannot
    // hide in the first one.
    ASSERT_GT(n, 64);
    const QByteArray body = sealed.left(20 + n);
    EXPECT_EQ(sealed.right(32), hmac(bytesOf(mac), body)) << "the tag covers magic, nonce and ciphertext";

    const QByteArray stream = referenceStream(bytesOf(enc), nonce, n);
    const QByteArray packed = xorWith(sealed.mid(20, n), stream);
    EXPECT_EQ(packed.left(3), QByteArray("\x1f\x8b\x08", 3)) << "gzip with deflate";
    EXPECT_EQ(inflateGzip(packed), plain);

    // Byte 32 of the keystream is byte 0 of block 1, counter 00 00 00 01.
    const QByteArray block1 = hmac(bytesOf(enc), nonce + QByteArray("\0\0\0\1", 4));
    // Ciphertext XOR plaintext gives back the keystream byte, here the first one of block 1.
    EXPECT_EQ(char(sealed[20 + 32] ^ packed[32]), block1[0]);
    const QByteArray block0 = hmac(bytesOf(enc), nonce + QByteArray("\0\0\0\0", 4));
    EXPECT_EQ(char(sealed[20] ^ packed[0]), block0[0]);
}

TEST(Vault, LargeTextsAreOneGzipMemberAndOneKeystream)
{
    // Large texts are compressed and enciphered in pieces on several threads; the result is still
    // one gzip stream under the one counter-mode keystream.
    const Vault::Key enc = keyOf(5), mac = keyOf(6);
    const Vault v = Vault::fromSubkeys(enc, mac);
    QByteArray plain;
    QRandomGenerator g(11);
    // The fixed seeds give the same text on each run. Digits and separators compress well, unlike
    // the random tail added below.
    while (plain.size() < 3500000)
        plain += QByteArray::number(g.bounded(100000)) + (g.bounded(4) ? "," : "\"x\":");
    plain += randomBytes(1500000, 12); // incompressible tail: the ciphertext spans several stream pieces
    const QByteArray sealed = *v.seal(plain);
    const qsizetype n = sealed.size() - 52;
    const QByteArray nonce = sealed.mid(4, 16);
    EXPECT_EQ(sealed.right(32), hmac(bytesOf(mac), sealed.left(20 + n)));
    const QByteArray packed = xorWith(sealed.mid(20, n), referenceStream(bytesOf(enc), nonce, n));
    // inflate stops at the end of the first gzip member, so getting the full text back shows that
    // the pieces were joined into a single one.
    EXPECT_EQ(inflateGzip(packed), plain);
    EXPECT_EQ(v.open(sealed), plain);
}

TEST(Vault, OpensFilesAssembledIndependently)
{
    const Vault::Key enc = keyOf(3), mac = keyOf(4);
    const Vault v = Vault::fromSubkeys(enc, mac);
    const QByteArray plain = "[{\"m\":\"1\"}]";
    const QByteArray nonce = randomBytes(16, 9);
    EXPECT_EQ(v.open(assemble("YFV1", nonce, gzipOf(plain), enc, mac)), plain);

    // Valid tags over bad contents still open to nothing.
    EXPECT_FALSE(v.open(assemble("YFV2", nonce, gzipOf(plain), enc, mac))) << "other magic";
    EXPECT_FALSE(v.open(assemble("YFV1", nonce, QByteArray("not gzip at all"), enc, mac))) << "not gzip";
    QByteArray badCrc = gzipOf(plain);
    // The gzip trailer is a 4-byte CRC followed by a 4-byte length, so the sixth byte from the end
    // lies in the CRC. The deflate data stays intact and only the checksum can reveal the change.
    badCrc[badCrc.size() - 6] = char(badCrc[badCrc.size() - 6] ^ 1);
    EXPECT_FALSE(v.open(assemble("YFV1", nonce, badCrc, enc, mac))) << "gzip trailer checked";
    EXPECT_FALSE(v.open(assemble("YFV1", nonce, gzipOf(plain).chopped(4), enc, mac))) << "stream cut short";
    EXPECT_FALSE(v.open(assemble("YFV1", nonce, gzipOf(plain) + "x", enc, mac))) << "bytes after the stream";
}

TEST(Vault, DataKeyDerivesBothSubkeysFromFixedLabels)
{
    const QString hex = QStringLiteral("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
    const QByteArray raw = QByteArray::fromHex(hex.toLatin1());
    const auto v = Vault::fromHex(hex);
    ASSERT_TRUE(v);
    // The data key is the HMAC key and the label is the message; each 32-byte result is one
    // subkey.
    const QByteArray enc = hmac(raw, "yfv-enc-1"), mac = hmac(raw, "yfv-mac-1");
    Vault::Key e{}, m{};
    std::copy(enc.begin(), enc.end(), e.begin());
    std::copy(mac.begin(), mac.end(), m.begin());
    const Vault same = Vault::fromSubkeys(e, m);
    // Opening needs both subkeys to agree, one for the tag and one for the text, so success in
    // both directions confirms both labels.
    EXPECT_EQ(same.open(*v->seal("abc")), QByteArray("abc"));
    EXPECT_EQ(v->open(*same.seal("abc")), QByteArray("abc"));
    // Upper-case digits name the same key.
    EXPECT_EQ(Vault::fromHex(hex.toUpper())->open(*v->seal("x")), QByteArray("x"));
}

TEST(Vault, AnyChangedTruncatedOrExtendedFileOpensToNothing)
{
    const Vault v = *Vault::fromHex(QString(64, QLatin1Char('a')));
    const QByteArray sealed = *v.seal(randomBytes(80, 3));
    ASSERT_TRUE(v.open(sealed));
    // One flipped bit in each byte covers magic, nonce, ciphertext and tag in turn.
    for (qsizetype i = 0; i < sealed.size(); ++i) {
        QByteArray t = sealed;
        t[i] = char(t[i] ^ 0x01);
        EXPECT_FALSE(v.open(t)) << "byte " << i;
    }
    // Starts at 0, so it includes lengths below 52, where nonce and tag do not even fit.
    for (qsizetype len = 0; len < sealed.size(); ++len)
        EXPECT_FALSE(v.open(sealed.left(len))) << "length " << len;
    EXPECT_FALSE(v.open(sealed + '\0'));
    EXPECT_FALSE(Vault::fromHex(QString(64, QLatin1Char('b')))->open(sealed)) << "another key";
}

TEST(Vault, EmptyTextAndFreshNonces)
{
    const Vault v = *Vault::fromHex(QString(64, QLatin1Char('1')));
    const QByteArray empty = *v.seal({});
    // An empty text still produces a gzip stream of 20 bytes, so the file has 72.
    EXPECT_EQ(empty.size(), 52 + gzipOf({}).size());
    const auto back = v.open(empty);
    // An empty text has to come back as a present but empty value, since an absent one means
    // failure.
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEmpty());

    const QByteArray a = *v.seal("same"), b = *v.seal("same");
    EXPECT_NE(a, b);
    EXPECT_EQ(v.open(a), QByteArray("same"));
    EXPECT_EQ(v.open(b), QByteArray("same"));
}

TEST(Vault, FromHexIsStrict)
{
    const QString good(64, QLatin1Char('f'));
    // Several bad texts are padded to exactly 64 characters, so a length check alone would accept
    // them. QByteArray::fromHex skips characters that are not hex digits and would not reject them
    // either.
    struct Case {
        QString text;
        bool ok;
    } cases[] = {
        {good, true},
        {good.toUpper(), true},
        {QString(63, QLatin1Char('f')), false},
        {QString(65, QLatin1Char('f')), false},
        {QStringLiteral(" ") + good.left(63), false},
        {good.left(63) + QStringLiteral(" "), false},
        {QStringLiteral("0x") + good.left(62), false},
        {QStringLiteral("+") + good.left(63), false},
        {good.left(63) + QStringLiteral("g"), false},
        {QString(), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Vault::fromHex(c.text).has_value(), c.ok) << c.text.toStdString();
}

TEST(Vault, Base64IsStrict)
{
    EXPECT_EQ(Vault::fromBase64Strict("YWJj"), QByteArray("abc"));
    EXPECT_EQ(Vault::fromBase64Strict("YQ=="), QByteArray("a"));
    // YR== would decode to the same letter as YQ==, but its unused low bits are not zero. The
    // others have missing or misplaced padding, a space, a line break, or the URL alphabet's - and
    // _.
    for (const char* bad : {"YQ", "YQ=", "Y Q==", "YR==", "YQ==YQ==", "YW-j", "YW_j", "====", "YWJj\n"})
        EXPECT_FALSE(Vault::fromBase64Strict(bad)) << bad;
}

TEST(Vault, FilesAreWrittenThroughATemporarySibling)
{
    QTemporaryDir dir;
    const Vault v = *Vault::fromHex(QString(64, QLatin1Char('2')));
    const QString path = dir.filePath("x.yfv");
    EXPECT_FALSE(v.readFile(path));
    // writeFile returns an error text, so an empty string means success.
    ASSERT_EQ(v.writeFile(path, "one"), QString());
    EXPECT_EQ(v.readFile(path), QByteArray("one"));
    ASSERT_EQ(v.writeFile(path, "two"), QString());
    EXPECT_EQ(v.readFile(path), QByteArray("two"));
    EXPECT_FALSE(QFile::exists(path + ".tmp"));

    // A stale temporary file from a crash is simply replaced.
    QFile stale(path + ".tmp");
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("junk");
    stale.close();
    ASSERT_EQ(v.writeFile(path, "three"), QString());
    EXPECT_EQ(v.readFile(path), QByteArray("three"));
    EXPECT_FALSE(QFile::exists(path + ".tmp"));
}

TEST(Vault, FailedRandomDrawWritesNothing)
{
    QTemporaryDir dir;
    const Vault v = *Vault::fromHex(QString(64, QLatin1Char('3')));
    const QString path = dir.filePath("x.yfv");
    ASSERT_EQ(v.writeFile(path, "old"), QString());
    // Declared after the first write, which still needs a working random source for its nonce.
    RandomFailure fail;
    EXPECT_FALSE(v.seal("new"));
    EXPECT_NE(v.writeFile(path, "new"), QString());
    EXPECT_FALSE(v.writeFile(dir.filePath("fresh.yfv"), "new").isEmpty());
    EXPECT_FALSE(QFile::exists(dir.filePath("fresh.yfv")));
    EXPECT_FALSE(QFile::exists(path + ".tmp"));
    // Opening draws no random bytes, so the old file can be read while the failure is still
    // active.
    EXPECT_EQ(v.readFile(path), QByteArray("old"));
}
