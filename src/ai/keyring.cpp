#include "ai/keyring.h"

#include "ai/research_fs.h"
#include "ai/secure_random.h"
#include "ai/vault.h"
#include "core/clock.h"
#include "platform/atomic_file.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <map>
#include <memory>
#include <mutex>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

namespace {

// Fixed prefix of the owner id (6 bytes); not a secret.
constexpr char kOwnerPrefix[] = "yfvusr";
static_assert(sizeof(kOwnerPrefix) == 7);

const QString kRingName = QStringLiteral("keyring.json");
const QString kLockName = QStringLiteral(".keyring.lock");

const QString kErrOwner = QStringLiteral("这个目录里的数据属于另一个软件账号，当前账号不能读取（数据没有被改动）。请换"
                                         "回原账号登录，或在“数据位置”里换一个目录。");
const QString kErrKey = QStringLiteral("历史数据的保护钥匙和当前服务器对不上（服务器可能搬过家或重装过）。请用账号密码"
                                       "重新登录一次（不要用保存的自动登录），即可解锁。");
const QString kErrPrefix = QStringLiteral("读取钥匙环失败：");
const QString kNoteAdopted = QStringLiteral("已把旧数据升级为新的保护方式");
const QString kNoteForeign =
    QStringLiteral("目录里有旧数据，但和当前账号/服务器的钥匙对不上，已原样保留；新数据会正常记录");
const QString kNoteRecovered = QStringLiteral("服务器钥匙变过了，已用账号密码解锁历史数据，并换上了新钥匙");

// A failure that ends unlock with "读取钥匙环失败：" and its text; never carries key material.
struct RingError {
    QString text;
};

QString normLogin(const QString& login) { return login.trimmed().toLower(); }

bool isLowerHex64(const QString& s)
{
    if (s.size() != 64)
        return false;
    for (QChar c : s) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f')))
            return false;
    }
    return true;
}

// The hex digits of a salt text two at a time; a final odd digit is ignored.
std::optional<QByteArray> unhexSalt(const QString& text)
{
    QByteArray out;
    out.reserve(text.size() / 2);
    const auto digit = &Vault::hexDigit;
    for (qsizetype i = 0; i + 1 < text.size(); i += 2) {
        const int hi = digit(text[i]), lo = digit(text[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out.append(char(hi * 16 + lo));
    }
    if (text.size() % 2 == 1 && digit(text.back()) < 0)
        return std::nullopt;
    return out;
}

// One process-wide mutex per absolute folder.
std::shared_ptr<std::mutex> folderMutex(const QString& absFolder)
{
    static std::mutex guard;
    static std::map<QString, std::shared_ptr<std::mutex>> mutexes;
    std::lock_guard lock(guard);
    auto& m = mutexes[absFolder];
    if (!m)
        m = std::make_shared<std::mutex>();
    return m;
}

// A ring read from disk: nothing when there is none (missing, or set aside as unparseable).
std::optional<Json> parseRing(const QByteArray& bytes)
{
    auto j = JsonUtil::parse(bytes);
    if (!j || !j->is_object())
        return std::nullopt;
    return j;
}

bool ringShaped(const std::optional<Json>& j)
{
    if (!j)
        return false;
    auto o = j->find("owner");
    auto s = j->find("srv");
    return o != j->end() && o->is_string() && s != j->end() && s->is_string();
}

std::optional<QByteArray> readAll(const QString& path, QString* err)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *err = f.errorString();
        return std::nullopt;
    }
    QByteArray b = f.readAll();
    if (f.error() != QFileDevice::NoError) {
        *err = f.errorString();
        return std::nullopt;
    }
    return b;
}

void restrictToOwner(const QString& path)
{
#ifndef Q_OS_WIN
    (void)::chmod(QFile::encodeName(path).constData(), 0600);
#else
    Q_UNUSED(path);
#endif
}

void writeRing(const QString& folder, const Json& ring)
{
    const QString target = ResearchFs::join(folder, kRingName);
    const QString tmp = target + QStringLiteral(".tmp");
    QString err = AtomicFile::writeSynced(tmp, JsonUtil::dumpBytes(ring));
    if (!err.isEmpty())
        throw RingError{err};
    restrictToOwner(tmp);
    err = AtomicFile::replace(tmp, target);
    if (!err.isEmpty()) {
        AtomicFile::removeQuietly(tmp);
        throw RingError{err};
    }
    restrictToOwner(target);
}

// The ring of the folder, or nothing when there is none. A missing ring with a complete
// "keyring.json.tmp" beside it (a write cut short before its rename) is taken from that file;
// an unparseable ring is set aside as "keyring.json.bad-{ms}".
std::optional<Json> readRing(const QString& folder)
{
    const QString path = ResearchFs::join(folder, kRingName);
    const QFileInfo fi(path);
    if (!fi.exists() && !fi.isSymLink()) {
        const QString tmp = path + QStringLiteral(".tmp");
        if (!ResearchFs::isPlainFile(tmp))
            return std::nullopt;
        QString ignored;
        auto bytes = readAll(tmp, &ignored);
        if (!bytes)
            return std::nullopt;
        auto j = parseRing(*bytes);
        if (!ringShaped(j))
            return std::nullopt;
        const QString err = AtomicFile::replace(tmp, path);
        if (!err.isEmpty())
            throw RingError{err};
        restrictToOwner(path);
        return j;
    }
    QString err;
    auto bytes = readAll(path, &err);
    if (!bytes)
        throw RingError{QStringLiteral("%1：%2").arg(QDir::toNativeSeparators(path), err)};
    auto j = parseRing(*bytes);
    if (j)
        return j;
    const QString bad = path + QStringLiteral(".bad-%1").arg(Clock::nowMs());
    if (!QFile::rename(path, bad))
        throw RingError{QStringLiteral("钥匙环文件已损坏，且无法改名为 %1").arg(QDir::toNativeSeparators(bad))};
    return std::nullopt;
}

QString textOf(const Json& j) { return JsonUtil::textOfQ(j); }

// An optional string value: absent or null is none, a string is itself, anything else is malformed.
std::optional<Json> optString(const Json& obj, const char* key)
{
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw RingError{QStringLiteral("钥匙环的 %1 不是文本").arg(QLatin1String(key))};
    return *it;
}

struct PwdEntry {
    QString salt;
    qint64 it = KeyRing::kDefaultIterations;
    std::optional<Json> blob;
};

std::optional<PwdEntry> pwdOf(const Json& ring)
{
    auto p = ring.find("pwd");
    if (p == ring.end() || p->is_null())
        return std::nullopt;
    if (!p->is_object())
        throw RingError{QStringLiteral("钥匙环的 pwd 不是对象")};
    PwdEntry e;
    auto s = p->find("salt");
    e.salt = s == p->end() ? QString() : textOf(*s);
    if (!unhexSalt(e.salt))
        throw RingError{QStringLiteral("钥匙环的 salt 不是十六进制")};
    auto it = p->find("it");
    if (it != p->end() && !it->is_null()) {
        if (!it->is_number())
            throw RingError{QStringLiteral("钥匙环的 it 不是数字")};
        const double d = it->get<double>();
        e.it = d >= -9e18 && d <= 9e18 ? qint64(d) : 0;
    }
    e.blob = optString(*p, "blob");
    return e;
}

// The password key of an entry, computed at most once per unlock.
class PwdKeyCache {
public:
    PwdKeyCache(const QString& login, const QString& password) : login_(login), password_(password) {}
    std::optional<QString> get(const PwdEntry& e)
    {
        if (!done_ || salt_ != e.salt || it_ != e.it) {
            done_ = true;
            salt_ = e.salt;
            it_ = e.it;
            key_ = e.it >= 1 && e.it <= KeyRing::kMaxIterations ? KeyRing::pwdKey(login_, password_, e.salt, int(e.it))
                                                                : std::nullopt;
        }
        return key_;
    }

private:
    QString login_, password_, salt_;
    qint64 it_ = 0;
    bool done_ = false;
    std::optional<QString> key_;
};

Json newPwdObject(const QString& login, const QString& password, const QString& dk)
{
    const auto salt = KeyRing::randHex(16);
    if (!salt)
        throw RingError{QStringLiteral("安全随机数生成失败")};
    const auto k = KeyRing::pwdKey(login, password, *salt, KeyRing::kIterations);
    if (!k)
        throw RingError{QStringLiteral("无法生成密码钥匙")};
    const auto blob = KeyRing::wrap(*k, dk);
    if (!blob)
        throw RingError{QStringLiteral("无法封装数据钥匙")};
    Json p = Json::object();
    p["salt"] = salt->toStdString();
    p["it"] = KeyRing::kIterations;
    p["blob"] = blob->toStdString();
    return p;
}

void saveRing(const QString& folder, const QString& owner, const QString& dk, const QString& serverKey,
              const std::optional<QString>& password, const QString& login, const Json* keep)
{
    const auto srv = KeyRing::wrap(serverKey, dk);
    if (!srv)
        throw RingError{QStringLiteral("服务器钥匙无效或无法封装数据钥匙")};
    Json ring = Json::object();
    ring["v"] = 2;
    ring["owner"] = owner.toStdString();
    ring["srv"] = srv->toStdString();
    if (keep) {
        auto p = keep->find("pwd");
        if (p != keep->end() && !p->is_null())
            ring["pwd"] = *p;
    }
    if (password)
        ring["pwd"] = newPwdObject(login, *password, dk);
    writeRing(folder, ring);
}

KeyRing::Unlock unlockLocked(const QString& folder, const QString& serverKey, const QString& login,
                             const std::optional<QString>& password)
{
    const QString owner = KeyRing::ownerOf(login);
    const std::optional<Json> ring = readRing(folder);

    if (!ring) {
        auto dk = KeyRing::randHex(32);
        if (!dk)
            throw RingError{QStringLiteral("安全随机数生成失败")};
        QString note;
        if (KeyRing::hasData(folder)) {
            const auto vault = Vault::fromHex(serverKey);
            if (!vault)
                throw RingError{QStringLiteral("服务器钥匙无效")};
            note = kNoteForeign;
            for (const QString& f : KeyRing::dataFiles(folder)) {
                if (vault->readFile(f)) {
                    dk = serverKey.toLower();
                    note = kNoteAdopted;
                    break;
                }
            }
        }
        saveRing(folder, owner, *dk, serverKey, password, login, nullptr);
        return {*dk, std::nullopt, note};
    }

    auto o = ring->find("owner");
    if (o == ring->end() || textOf(*o) != owner)
        return {std::nullopt, kErrOwner, QString()};

    const std::optional<Json> srvBlob = optString(*ring, "srv");
    const std::optional<QString> fromSrv = srvBlob ? KeyRing::unwrap(serverKey, *srvBlob) : std::nullopt;
    std::optional<QString> dk = fromSrv;
    QString note;
    const std::optional<PwdEntry> pwd = password ? pwdOf(*ring) : std::nullopt;
    std::optional<PwdKeyCache> keys;
    if (password)
        keys.emplace(login, *password);
    std::optional<QString> fromPwd;
    bool pwdTried = false;
    if (!dk && password && pwd) {
        pwdTried = true;
        if (const auto k = keys->get(*pwd); k && pwd->blob)
            fromPwd = KeyRing::unwrap(*k, *pwd->blob);
        if (fromPwd) {
            dk = fromPwd;
            note = kNoteRecovered;
        }
    }
    if (!dk)
        return {std::nullopt, kErrKey, QString()};

    const bool srvStale = fromSrv != dk;
    bool pwdStale = false;
    if (password) {
        if (!pwd) {
            pwdStale = true;
        } else {
            if (!pwdTried) {
                if (const auto k = keys->get(*pwd); k && pwd->blob)
                    fromPwd = KeyRing::unwrap(*k, *pwd->blob);
            }
            pwdStale = fromPwd != dk || pwd->it < KeyRing::kIterations;
        }
    }
    if (srvStale || pwdStale)
        saveRing(folder, owner, *dk, serverKey, pwdStale ? password : std::nullopt, login, &*ring);
    return {*dk, std::nullopt, note};
}

} // namespace

QString KeyRing::ownerOf(const QString& login)
{
    QByteArray data(kOwnerPrefix, 6);
    data += normLogin(login).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex().left(16));
}

std::optional<QString> KeyRing::randHex(int n)
{
    QByteArray b(n, Qt::Uninitialized);
    if (!SecureRandom::fill(b.data(), size_t(n)))
        return std::nullopt;
    QString s = Vault::toHex(reinterpret_cast<const unsigned char*>(b.constData()), n);
    OPENSSL_cleanse(b.data(), size_t(b.size()));
    return s;
}

std::optional<QString> KeyRing::pwdKey(const QString& login, const QString& password, const QString& salt, int it)
{
    if (it < 1 || it > kMaxIterations)
        return std::nullopt;
    auto saltBytes = unhexSalt(salt);
    if (!saltBytes)
        return std::nullopt;
    *saltBytes += normLogin(login).toUtf8();
    QByteArray pass = password.toUtf8();
    unsigned char out[32];
    const int ok = PKCS5_PBKDF2_HMAC(pass.constData(), int(pass.size()),
                                     reinterpret_cast<const unsigned char*>(saltBytes->constData()),
                                     int(saltBytes->size()), it, EVP_sha256(), 32, out);
    OPENSSL_cleanse(pass.data(), size_t(pass.size()));
    if (ok != 1)
        return std::nullopt;
    QString hex = Vault::toHex(out, 32);
    OPENSSL_cleanse(out, sizeof out);
    return hex;
}

bool KeyRing::hasData(const QString& folder) { return !dataFiles(folder).isEmpty(); }

QStringList KeyRing::dataFiles(const QString& folder)
{
    QStringList out;
    for (const QFileInfo& fi : ResearchFs::plainFiles(folder))
        if (fi.fileName().endsWith(QLatin1String(".yfv")))
            out.push_back(fi.filePath());
    return out;
}

std::optional<QString> KeyRing::wrap(const QString& keyHex, const QString& secret)
{
    const auto vault = Vault::fromHex(keyHex);
    if (!vault)
        return std::nullopt;
    const auto sealed = vault->seal(secret.toUtf8());
    if (!sealed)
        return std::nullopt;
    return QString::fromLatin1(sealed->toBase64(QByteArray::Base64Encoding));
}

std::optional<QString> KeyRing::unwrap(const QString& keyHex, const Json& blob)
{
    if (!blob.is_string())
        return std::nullopt;
    const std::string& text = blob.get_ref<const std::string&>();
    if (text.empty())
        return std::nullopt;
    const auto vault = Vault::fromHex(keyHex);
    if (!vault)
        return std::nullopt;
    const auto raw = Vault::fromBase64Strict(QByteArray::fromStdString(text));
    if (!raw)
        return std::nullopt;
    const auto plain = vault->open(*raw);
    if (!plain || !JsonUtil::isValidUtf8(*plain))
        return std::nullopt;
    QString s = QString::fromUtf8(*plain);
    if (!isLowerHex64(s))
        return std::nullopt;
    return s;
}

KeyRing::Unlock KeyRing::unlock(const QString& folder, const QString& serverKey, const QString& login,
                                const std::optional<QString>& password)
{
    try {
        const QString abs = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
        const std::optional<QString> pw = password && !password->isEmpty() ? password : std::nullopt;
        if (QString err = ResearchFs::ensureDir(abs); !err.isEmpty())
            throw RingError{err};
        const auto mutex = folderMutex(abs);
        std::lock_guard lock(*mutex);
        QLockFile other(ResearchFs::join(abs, kLockName));
        other.setStaleLockTime(60000);
        if (!other.tryLock(30000))
            throw RingError{QStringLiteral("钥匙环正被另一个程序使用，请稍后再试")};
        return unlockLocked(abs, serverKey, login, pw);
    } catch (const RingError& e) {
        return {std::nullopt, kErrPrefix + e.text, QString()};
    } catch (const std::exception& e) {
        return {std::nullopt, kErrPrefix + QString::fromUtf8(e.what()), QString()};
    }
}
