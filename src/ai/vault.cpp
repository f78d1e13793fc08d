/*
 * Encrypts and authenticates byte arrays and files with two 32-byte keys, one for the keystream
 * and one for the tag. Sealing runs gzip, then XOR with an HMAC-SHA256 keystream, then an HMAC
 * over all that precedes the tag; opening checks the tag first and then undoes the other two in
 * reverse. The layout is 4 magic bytes, 16 nonce bytes, the encrypted gzip data and 32 tag bytes.
 * Large inputs are compressed and encrypted in pieces on several threads, and the pieces join into
 * one ordinary stream.
 */
#include "ai/vault.h"

#include "ai/secure_random.h"
#include "platform/atomic_file.h"

#include <QFile>
#include <QHash>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <zlib.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>
#include <memory>
#include <mutex>

namespace {

constexpr unsigned char kMagic[4] = {'Y', 'F', 'V', '1'};
// Fixed derivation labels (9 bytes each); not secrets, the same in every installation.
constexpr char kEncLabel[] = "yfv-enc-1";
constexpr char kMacLabel[] = "yfv-mac-1";
// sizeof counts the terminating zero, so 10 pins the 9 label bytes that fromHex() passes on.
static_assert(sizeof(kEncLabel) == 10 && sizeof(kMacLabel) == 10);

// An opened file never inflates beyond this; a larger one is treated as unreadable.
constexpr qsizetype kMaxPlain = qsizetype(1) << 30;

struct MacDeleter {
    void operator()(EVP_MAC* m) const { EVP_MAC_free(m); }
    void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};
using MacPtr = std::unique_ptr<EVP_MAC, MacDeleter>;
using MacCtxPtr = std::unique_ptr<EVP_MAC_CTX, MacDeleter>;

// The fetch runs once, on first use, and all threads share its result. The static keeps ownership,
// so callers must not free the pointer.
EVP_MAC* hmacAlgorithm()
{
    static MacPtr mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    return mac.get();
}

// A HMAC-SHA256 context keyed once; EVP_MAC_init with no key restarts it from the keyed state.
MacCtxPtr keyedContext(const unsigned char* key, size_t keyLen)
{
    EVP_MAC* mac = hmacAlgorithm();
    if (!mac)
        return {};
    MacCtxPtr ctx(EVP_MAC_CTX_new(mac));
    if (!ctx)
        return {};
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    if (EVP_MAC_init(ctx.get(), key, keyLen, params) != 1)
        return {};
    return ctx;
}

bool hmacOnce(const unsigned char* key, size_t keyLen, const unsigned char* data, size_t len, unsigned char out[32])
{
    MacCtxPtr ctx = keyedContext(key, keyLen);
    size_t outLen = 0;
    return ctx && EVP_MAC_update(ctx.get(), data, len) == 1 && EVP_MAC_final(ctx.get(), out, &outLen, 32) == 1
        && outLen == 32;
}

// Runs fn(i) for i in [0, n) on up to 16 threads (the caller's among them); false when any call failed.
template <class Fn> bool parallelFor(qsizetype n, Fn fn)
{
    // Three pieces on 8 cores give 3 threads, two of them new. hardware_concurrency() may return
    // 0, hence the max with 1.
    const qsizetype threads =
        std::min<qsizetype>({n, 16, qsizetype(std::max(1u, std::thread::hardware_concurrency()))});
    std::atomic<qsizetype> next{0};
    std::atomic<bool> ok{true};
    auto work = [&] {
        // fetch_add hands each index to one thread only. A failed call does not stop the remaining
        // ones.
        for (qsizetype i; (i = next.fetch_add(1)) < n;)
            if (!fn(i))
                ok = false;
    };
    std::vector<std::thread> pool;
    for (qsizetype t = 1; t < threads; ++t)
        pool.emplace_back(work);
    work();
    for (std::thread& t : pool)
        t.join();
    return ok;
}

constexpr qsizetype kGzipChunk = qsizetype(1) << 20;
constexpr qsizetype kStreamChunk = qsizetype(1) << 19; // a multiple of the 32-byte block

std::optional<QByteArray> gzipOne(const QByteArray& plain)
{
    z_stream zs{};
    // 31 is a 15-bit window plus 16, which makes zlib write the gzip header and trailer itself.
    if (deflateInit2(&zs, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::nullopt;
    const uLong bound = deflateBound(&zs, uLong(plain.size())) + 32;
    if (bound > uLong(kMaxPlain) * 2) {
        deflateEnd(&zs);
        return std::nullopt;
    }
    QByteArray out;
    out.resize(qsizetype(bound));
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.constData()));
    zs.avail_in = uInt(plain.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    const qsizetype produced = qsizetype(zs.total_out);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END)
        return std::nullopt;
    out.resize(produced);
    return out;
}

// Large texts are compressed in 1 MiB pieces on several threads, each primed with the 32 KiB before
// it and ended on a byte boundary, then laid end to end as one gzip member (as pigz does).
std::optional<QByteArray> gzip(const QByteArray& plain)
{
    const qsizetype size = plain.size();
    // Rounds up: 2.5 MiB gives 3 pieces, the last of 0.5 MiB. Empty input gives 0 and goes to
    // gzipOne(), as a single piece does.
    const qsizetype pieces = (size + kGzipChunk - 1) / kGzipChunk;
    if (pieces <= 1)
        return gzipOne(plain);
    // Both vectors get their full size before the threads start; each call then writes only its
    // own slot, so no lock is needed.
    std::vector<QByteArray> out(static_cast<size_t>(pieces));
    std::vector<uLong> crcs(static_cast<size_t>(pieces));
    const auto* base = reinterpret_cast<const Bytef*>(plain.constData());
    const bool ok = parallelFor(pieces, [&](qsizetype i) {
        const qsizetype off = i * kGzipChunk;
        const qsizetype len = std::min(kGzipChunk, size - off);
        const bool last = i == pieces - 1;
        crcs[size_t(i)] = crc32(0L, base + off, uInt(len));
        z_stream zs{};
        // -15 asks for raw deflate, because the pieces share the one header and trailer written
        // below.
        if (deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return false;
        // Piece i starts at i MiB, so for i > 0 the 32 KiB before it exist. The reader has just
        // inflated those same bytes, so references back into them resolve.
        bool good = i == 0 || deflateSetDictionary(&zs, base + off - 32768, 32768) == Z_OK;
        QByteArray& o = out[size_t(i)];
        o.resize(qsizetype(deflateBound(&zs, uLong(len))) + 64);
        zs.next_in = const_cast<Bytef*>(base + off);
        zs.avail_in = uInt(len);
        zs.next_out = reinterpret_cast<Bytef*>(o.data());
        zs.avail_out = uInt(o.size());
        if (good) {
            const int rc = deflate(&zs, last ? Z_FINISH : Z_SYNC_FLUSH);
            // Only the last piece may end the stream, which Z_FINISH does; the others stay open
            // for what follows. After Z_SYNC_FLUSH, leftover output space shows that the flush is
            // complete.
            good = last ? rc == Z_STREAM_END : (rc == Z_OK && zs.avail_in == 0 && zs.avail_out > 0);
        }
        o.resize(qsizetype(zs.total_out));
        deflateEnd(&zs);
        return good;
    });
    if (!ok)
        return std::nullopt;
    // Each CRC started from zero on its own piece; combining needs the length of the piece being
    // added.
    uLong crc = crcs[0];
    qsizetype total = 18;
    for (qsizetype i = 1; i < pieces; ++i)
        crc = crc32_combine(crc, crcs[size_t(i)], z_off_t(std::min(kGzipChunk, size - i * kGzipChunk)));
    for (const QByteArray& o : out)
        total += o.size();
    QByteArray gz;
    gz.reserve(total);
    gz.append("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10); // as zlib writes it at level 6 on Unix
    for (const QByteArray& o : out)
        gz.append(o);
    // The trailer is the CRC and then the length modulo 2^32, both little-endian: 2621440 bytes
    // (0x280000) give 00 00 28 00.
    const quint32 isize = quint32(size);
    for (quint32 v : {quint32(crc), isize})
        for (int b = 0; b < 4; ++b)
            gz.append(char((v >> (8 * b)) & 0xff));
    return gz;
}

// Inflates one whole gzip member; the trailer is checked and nothing may follow it.
std::optional<QByteArray> gunzip(const unsigned char* data, qsizetype len)
{
    z_stream zs{};
    if (inflateInit2(&zs, 31) != Z_OK)
        return std::nullopt;
    QByteArray out;
    // The trailer's size field (the length modulo 2^32) is a good first guess.
    qsizetype guess = len * 4;
    if (len >= 18) {
        const quint32 isize = quint32(data[len - 4]) | quint32(data[len - 3]) << 8 | quint32(data[len - 2]) << 16
            | quint32(data[len - 1]) << 24;
        // One byte more than the stated length, so a correct field leaves space and the loop need
        // not double the buffer. The field is only a hint: the clamp bounds it and the loop grows
        // a buffer that is too small.
        guess = qsizetype(isize) + 1;
    }
    out.resize(std::clamp<qsizetype>(guess, 4096, kMaxPlain));
    zs.next_in = const_cast<Bytef*>(data);
    zs.avail_in = uInt(len);
    int rc = Z_OK;
    for (;;) {
        if (qsizetype(zs.total_out) == out.size()) {
            if (out.size() >= kMaxPlain) {
                rc = Z_MEM_ERROR;
                break;
            }
            out.resize(std::min(out.size() * 2, kMaxPlain));
        }
        zs.next_out = reinterpret_cast<Bytef*>(out.data()) + zs.total_out;
        zs.avail_out = uInt(out.size() - qsizetype(zs.total_out));
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc == Z_STREAM_END || (rc != Z_OK && rc != Z_BUF_ERROR))
            break;
        if (rc == Z_BUF_ERROR && zs.avail_in == 0)
            break; // input ended before the stream did
    }
    const bool ok = rc == Z_STREAM_END && zs.avail_in == 0;
    const qsizetype produced = qsizetype(zs.total_out);
    inflateEnd(&zs);
    if (!ok)
        return std::nullopt;
    out.resize(produced);
    return out;
}


// Writers of one target share its ".tmp" sibling; they take turns within this process.
std::mutex& writeMutexFor(const QString& path)
{
    // One path gets the same mutex each time; two paths that share one merely wait for each other.
    static std::mutex stripes[32];
    return stripes[qHash(path) % 32];
}

} // namespace

// Accepts exactly 64 digits of either case, two per byte with the high half first: "a7" is 10 * 16
// + 7 = 167.
std::optional<Vault::Key> Vault::parseHex(QStringView hex)
{
    if (hex.size() != 64)
        return std::nullopt;
    Key k{};
    for (int i = 0; i < 32; ++i) {
        const int hi = Vault::hexDigit(hex[2 * i]);
        const int lo = Vault::hexDigit(hex[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        k[size_t(i)] = static_cast<unsigned char>(hi * 16 + lo);
    }
    return k;
}

int Vault::hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

QString Vault::toHex(const unsigned char* bytes, int n)
{
    static constexpr char digits[] = "0123456789abcdef";
    QString s;
    s.resize(2 * n);
    for (int i = 0; i < n; ++i) {
        s[2 * i] = QLatin1Char(digits[bytes[i] >> 4]);
        s[2 * i + 1] = QLatin1Char(digits[bytes[i] & 15]);
    }
    return s;
}

// For example "QR==" carries a stray bit and stands for the same byte as "QQ=="; encoding that
// byte again gives "QQ==", so "QR==" is refused.
std::optional<QByteArray> Vault::fromBase64Strict(const QByteArray& text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    auto r = QByteArray::fromBase64Encoding(text, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!r)
        return std::nullopt;
    // Only the canonical form counts: no stray bits, padding exactly where it belongs.
    if (r.decoded.toBase64(QByteArray::Base64Encoding) != text)
        return std::nullopt;
    return std::move(r.decoded);
}

// Derives each subkey as the HMAC-SHA256 of its label under the given key. A malformed key or a
// failing library call gives no vault.
std::optional<Vault> Vault::fromHex(QStringView hex)
{
    const auto key = parseHex(hex);
    if (!key)
        return std::nullopt;
    Key enc{}, mac{};
    const bool ok = hmacOnce(key->data(), key->size(), reinterpret_cast<const unsigned char*>(kEncLabel), 9, enc.data())
        && hmacOnce(key->data(), key->size(), reinterpret_cast<const unsigned char*>(kMacLabel), 9, mac.data());
    if (!ok)
        return std::nullopt;
    return Vault(enc, mac);
}

// Takes the keys as they are; to open files sealed through fromHex(), they must be the pair it
// derives, in this order.
Vault Vault::fromSubkeys(const Key& encKey, const Key& macKey) { return Vault(encKey, macKey); }

bool Vault::tag(const unsigned char* data, qsizetype len, unsigned char out[kTagSize]) const
{
    return hmacOnce(macKey_.data(), macKey_.size(), data, size_t(len), out);
}

namespace {

// XORs blocks [first, first + count) of the keystream over data, which starts at block first.
bool streamBlocks(const Vault::Key& encKey, const unsigned char* nonce, quint32 first, unsigned char* data,
                  qsizetype len)
{
    MacCtxPtr ctx = keyedContext(encKey.data(), encKey.size());
    if (!ctx)
        return false;
    // Each keystream block is the HMAC of the 16 nonce bytes and a 4-byte big-endian block
    // counter, so a thread can start at any block without computing those before it.
    unsigned char msg[Vault::kNonceSize + 4];
    std::memcpy(msg, nonce, Vault::kNonceSize);
    unsigned char block[32];
    quint32 counter = first;
    bool fresh = true;
    for (qsizetype off = 0; off < len; off += 32, ++counter) {
        msg[16] = static_cast<unsigned char>(counter >> 24);
        msg[17] = static_cast<unsigned char>(counter >> 16);
        msg[18] = static_cast<unsigned char>(counter >> 8);
        msg[19] = static_cast<unsigned char>(counter);
        size_t outLen = 0;
        // The context keeps its keyed state: re-initialising it without a key starts the next MAC.
        if ((!fresh && EVP_MAC_init(ctx.get(), nullptr, 0, nullptr) != 1)
            || EVP_MAC_update(ctx.get(), msg, sizeof msg) != 1
            || EVP_MAC_final(ctx.get(), block, &outLen, sizeof block) != 1 || outLen != 32)
            return false;
        fresh = false;
        const qsizetype n = std::min<qsizetype>(32, len - off);
        for (qsizetype j = 0; j < n; ++j)
            data[off + j] ^= block[j];
    }
    OPENSSL_cleanse(block, sizeof block);
    return true;
}

} // namespace

// XOR undoes itself, so seal() and open() both use this with the same nonce. It works in place,
// and after a false return data may be partly changed.
bool Vault::applyStream(const unsigned char* nonce, unsigned char* data, qsizetype len) const
{
    if (len <= 0)
        return true;
    if (len > qsizetype(0xffffffffLL) * 32)
        return false; // the block counter is 32 bits
    const qsizetype pieces = (len + kStreamChunk - 1) / kStreamChunk;
    if (pieces == 1)
        return streamBlocks(encKey_, nonce, 0, data, len);
    return parallelFor(pieces, [&](qsizetype i) {
        const qsizetype off = i * kStreamChunk;
        // Each piece starts on a whole block: piece 1, at byte 524288, starts with counter 16384,
        // so the result equals one sequential run.
        return streamBlocks(encKey_, nonce, quint32(off / 32), data + off, std::min(kStreamChunk, len - off));
    });
}

std::optional<QByteArray> Vault::seal(const QByteArray& plain) const
{
    auto packed = gzip(plain);
    if (!packed)
        return std::nullopt;
    const qsizetype n = packed->size();
    QByteArray out;
    // 1000 bytes of gzip data give 4 + 16 + 1000 + 32 = 1052 bytes.
    out.resize(4 + kNonceSize + n + kTagSize);
    auto* p = reinterpret_cast<unsigned char*>(out.data());
    std::memcpy(p, kMagic, 4);
    // Each call needs a new nonce: one reused under the same key would repeat the keystream, and
    // XORing the two ciphertexts would then give the XOR of their contents.
    if (!SecureRandom::fill(p + 4, kNonceSize))
        return std::nullopt;
    std::memcpy(p + 20, packed->constData(), size_t(n));
    // The tag covers the magic, the nonce and the encrypted bytes, so the stream must be applied
    // first.
    if (!applyStream(p + 4, p + 20, n) || !tag(p, 20 + n, p + 20 + n))
        return std::nullopt;
    return out;
}

std::optional<QByteArray> Vault::open(const QByteArray& sealed) const
{
    if (sealed.size() < kOverhead)
        return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(sealed.constData());
    if (std::memcmp(p, kMagic, 4) != 0)
        return std::nullopt;
    const qsizetype body = sealed.size() - kTagSize;
    unsigned char want[kTagSize];
    // Altered bytes or a wrong key end here, before anything is decrypted or inflated.
    // CRYPTO_memcmp takes the same time wherever the first difference lies.
    if (!tag(p, body, want) || CRYPTO_memcmp(want, p + body, kTagSize) != 0)
        return std::nullopt;
    QByteArray packed(sealed.constData() + 20, body - 20);
    auto* c = reinterpret_cast<unsigned char*>(packed.data());
    if (!applyStream(p + 4, c, packed.size()))
        return std::nullopt;
    return gunzip(c, packed.size());
}

std::optional<QByteArray> Vault::readFile(const QString& path) const
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError)
        return std::nullopt;
    return open(bytes);
}

// Returns an empty string on success, else the error text.
QString Vault::writeFile(const QString& path, const QByteArray& plain) const
{
    const auto sealed = seal(plain);
    if (!sealed)
        return QStringLiteral("无法加密 %1：安全随机数或加密库出错").arg(path);
    const QString tmp = path + QStringLiteral(".tmp");
    // Sealing comes before the lock, so writers wait only for the disk work. The lock spans both
    // write and replace; otherwise a second writer could overwrite the ".tmp" before the first has
    // moved it into place.
    std::lock_guard lock(writeMutexFor(path));
    QString err = AtomicFile::writeSynced(tmp, *sealed);
    if (!err.isEmpty())
        return err;
    // The target is touched only once tmp holds the whole sealed content, so a failed write leaves
    // the old file as it was.
    err = AtomicFile::replace(tmp, path);
    if (!err.isEmpty())
        AtomicFile::removeQuietly(tmp);
    return err;
}
