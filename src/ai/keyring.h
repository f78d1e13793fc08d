#pragma once
#include "core/json.h"

#include <QString>
#include <QStringList>
#include <optional>

// The key ring "keyring.json" of a research folder: the folder's data key wrapped under the
// server's per-account key and, after a password login, under a key derived from login and
// password, plus the owner id of the account. All operations are static; unlock never throws.
class KeyRing {
public:
    struct Unlock {
        std::optional<QString> dk;  // 64 lower-case hexadecimal digits; none while locked
        std::optional<QString> err; // why the folder stays locked; none on success
        QString note;               // remark for the user on success
    };

    // Iterations written for new password blobs; a stored count below it is wrapped again.
    static constexpr int kIterations = 600000;
    // Count assumed for blobs that do not state theirs.
    static constexpr int kDefaultIterations = 30000;
    // Stored counts outside 1..kMaxIterations do not open.
    static constexpr int kMaxIterations = 10000000;

    // Unlocks folder for the account; serialised per absolute folder within this process and,
    // through a lock file, against other instances. An empty password counts as none.
    static Unlock unlock(const QString& folder, const QString& serverKey, const QString& login,
                         const std::optional<QString>& password);

    // PBKDF2-HMAC-SHA256 of the password over salt bytes || trimmed lower-case login; nothing
    // for a salt that is not hexadecimal or a count out of bounds.
    static std::optional<QString> pwdKey(const QString& login, const QString& password, const QString& salt,
                                         int it = kDefaultIterations);
    static QString ownerOf(const QString& login);
    // 2n lower-case hex digits from the secure generator; nothing when it failed.
    static std::optional<QString> randHex(int n);
    static bool hasData(const QString& folder);
    static QStringList dataFiles(const QString& folder);

    // Blobs: the key text sealed under a vault of the wrapping key, in Base64.
    static std::optional<QString> wrap(const QString& keyHex, const QString& secret);
    static std::optional<QString> unwrap(const QString& keyHex, const Json& blob);
};
