#pragma once
#include <QByteArray>
#include <QChar>
#include <QString>
#include <QStringView>
#include <array>
#include <optional>

// Sealed research files: gzip of the plain text, XOR a keystream of HMAC-SHA256(encKey,
// nonce || BE32(block)), closed by an HMAC-SHA256 tag over magic, nonce and ciphertext.
// Layout: "YFV1" | nonce (16) | ciphertext (n) | tag (32). Immutable; usable from any thread.
class Vault {
public:
    using Key = std::array<unsigned char, 32>;
    static constexpr int kNonceSize = 16;
    static constexpr int kTagSize = 32;
    static constexpr int kOverhead = 4 + kNonceSize + kTagSize;

    // Exactly 64 hexadecimal digits (either case); anything else gives nothing.
    static std::optional<Vault> fromHex(QStringView hex);
    // For tests: a vault over the two derived keys themselves.
    static Vault fromSubkeys(const Key& encKey, const Key& macKey);

    // The sealed bytes; nothing when no nonce could be drawn.
    std::optional<QByteArray> seal(const QByteArray& plain) const;
    // The plain bytes; nothing on any fault (short, other magic, other key, altered, bad gzip).
    std::optional<QByteArray> open(const QByteArray& sealed) const;

    // Nothing when the file is missing, unreadable or does not open.
    std::optional<QByteArray> readFile(const QString& path) const;
    // Seals into path + ".tmp", flushes it to the disk and renames it over path in one step.
    // Returns an error text, empty on success; on failure path keeps its old content.
    [[nodiscard]] QString writeFile(const QString& path, const QByteArray& plain) const;

    // The keystream of len bytes for a nonce XORed over data (in place). False on a crypto fault.
    bool applyStream(const unsigned char* nonce, unsigned char* data, qsizetype len) const;

    // Strict helpers shared with the key ring.
    // The value of one hexadecimal digit (either case); -1 for any other character.
    static int hexDigit(QChar c);
    static std::optional<Key> parseHex(QStringView hex);
    static QString toHex(const unsigned char* bytes, int n);
    // Standard Base64 with padding, canonical form only.
    static std::optional<QByteArray> fromBase64Strict(const QByteArray& text);

private:
    Vault(const Key& encKey, const Key& macKey) : encKey_(encKey), macKey_(macKey) {}
    bool tag(const unsigned char* data, qsizetype len, unsigned char out[kTagSize]) const;

    Key encKey_;
    Key macKey_;
};
