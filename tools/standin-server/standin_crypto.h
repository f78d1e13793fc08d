#pragma once
#include <QByteArray>
#include <QString>

// Secure random values, password hashing and keyed hashes (OpenSSL libcrypto).
namespace standin::crypto {

QByteArray randomBytes(int n);
// Lower-case hex of n random bytes.
QString randomHex(int nBytes);

QByteArray pbkdf2(const QByteArray& password, const QByteArray& salt, int iterations, int length = 32);
QString hmacSha256Hex(const QByteArray& key, const QByteArray& data);
QString sha256Hex(const QByteArray& data);

// Comparison whose time does not depend on where the inputs differ.
bool sameBytes(const QByteArray& a, const QByteArray& b);

} // namespace standin::crypto
