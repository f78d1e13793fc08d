/*
 * Checks how a folder's keyring.json is created, opened, rewrapped, recovered or refused by
 * KeyRing::unlock. A ring holds one data key wrapped under the server key in "srv" and, when a
 * password is known, again under a password-derived key in "pwd". Most tests lay out a ring or old
 * .yfv files by hand in a temporary folder, call unlock, then compare the returned dk, err and
 * note with what is on disk afterwards. The helpers reach the ring file directly, so a test can
 * plant states that unlock itself would not write and can detect an unexpected rewrite byte for
 * byte.
 */
#include "ai/keyring.h"
#include "ai/secure_random.h"
#include "ai/vault.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <thread>

namespace {

const QString kS1 = QStringLiteral("1111111111111111111111111111111111111111111111111111111111111111");
const QString kS2 = QStringLiteral("2222222222222222222222222222222222222222222222222222222222222222");
// Compared with Unlock::err as a whole, so any change in the wording that unlock returns must be
// made here too.
const QString kErrOwner = QStringLiteral("这个目录里的数据属于另一个软件账号，当前账号不能读取（数据没有被改动）。请换"
                                         "回原账号登录，或在“数据位置”里换一个目录。");
const QString kErrKey = QStringLiteral("历史数据的保护钥匙和当前服务器对不上（服务器可能搬过家或重装过）。请用账号密码"
                                       "重新登录一次（不要用保存的自动登录），即可解锁。");

// A file that cannot be opened reads as empty, the same as an empty file, so a before/after
// comparison proves something only when the file is known to exist.
QByteArray readBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A failed ASSERT leaves only this helper, not the calling test, which then goes on with whatever
// is on disk.
void writeBytes(const QString& path, const QByteArray& b)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(b);
}

// A missing or unparseable ring becomes a null Json, so lookups in the result fail the test's
// expectations and not the read itself.
Json ringOf(const QString& dir) { return JsonUtil::parse(readBytes(dir + "/keyring.json")).value_or(Json()); }

void writeRing(const QString& dir, const Json& j) { writeBytes(dir + "/keyring.json", JsonUtil::dumpBytes(j)); }

// A ring made by hand: data key dk under the server key, and under a password at the given count.
Json handRing(const QString& login, const QString& dk, const QString& serverKey, const QString& password = {},
              std::optional<int> it = std::nullopt)
{
    Json j = Json::object();
    j["v"] = 2;
    j["owner"] = KeyRing::ownerOf(login).toStdString();
    j["srv"] = KeyRing::wrap(serverKey, dk)->toStdString();
    if (!password.isEmpty()) {
        const QString salt = QStringLiteral("00112233445566778899aabbccddeeff");
        Json p = Json::object();
        p["salt"] = salt.toStdString();
        if (it)
            p["it"] = *it;
        // Without a count the key is derived at 30000 while "it" stays out of the ring, which
        // imitates a blob that relies on the reader's default. pwdKey returns an empty optional
        // for a count out of range, and dereferencing that is undefined, so callers must pass a
        // valid count here and patch a bad one in afterwards.
        const QString k = *KeyRing::pwdKey(login, password, salt, it.value_or(30000));
        p["blob"] = KeyRing::wrap(k, dk)->toStdString();
        j["pwd"] = p;
    }
    return j;
}

void expectNoSecrets(const KeyRing::Unlock& r, const QStringList& secrets)
{
    // Both user-visible texts are searched together. The search ignores case because the keys are
    // hexadecimal and could be printed either way.
    const QString texts = r.err.value_or(QString()) + r.note;
    for (const QString& s : secrets) {
        // Every string contains the empty string, so a case without a password would otherwise
        // fail.
        if (!s.isEmpty()) {
            EXPECT_FALSE(texts.contains(s, Qt::CaseInsensitive));
        }
    }
}

// GoogleTest builds a new fixture per test, so each test has its own temporary folder. The
// "research" subfolder does not exist at first: a test either creates it or leaves that to unlock.
struct KeyRingTest : ::testing::Test {
    QTemporaryDir tmp;
    QString dir() const { return tmp.path() + "/research"; }
};

} // namespace

TEST(KeyRingPbkdf2, KnownVectors)
{
    // PBKDF2-HMAC-SHA256, P = "password", S = "salt": the salt is the stored bytes + the login.
    EXPECT_EQ(KeyRing::pwdKey("salt", "password", "", 1),
              QStringLiteral("120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"));
    EXPECT_EQ(KeyRing::pwdKey("salt", "password", "", 4096),
              QStringLiteral("c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"));
    // Hex 73616C74 is the bytes of "salt", so stored salt plus empty login and empty salt plus
    // login "salt" give the same PBKDF2 input.
    EXPECT_EQ(KeyRing::pwdKey("", "password", "73616C74", 1), KeyRing::pwdKey("salt", "password", "", 1));
    EXPECT_EQ(KeyRing::pwdKey(" SaLt ", "password", "7", 1), KeyRing::pwdKey("salt", "password", "", 1))
        << "login trimmed and lower-cased; a final odd digit ignored";
    EXPECT_FALSE(KeyRing::pwdKey("a", "p", "zz", 1)) << "salt not hexadecimal";
    EXPECT_FALSE(KeyRing::pwdKey("a", "p", "", 0));
    EXPECT_FALSE(KeyRing::pwdKey("a", "p", "", KeyRing::kMaxIterations + 1));
}

TEST(KeyRingOwner, IgnoresCaseAndBlanks)
{
    const QString o = KeyRing::ownerOf("Alice");
    EXPECT_EQ(o.size(), 16);
    EXPECT_EQ(o, o.toLower());
    EXPECT_EQ(KeyRing::ownerOf("  alice "), o);
    EXPECT_NE(KeyRing::ownerOf("bob"), o);
    const auto h = KeyRing::randHex(16);
    ASSERT_TRUE(h);
    // Two hexadecimal digits per byte: 16 bytes give 32 characters.
    EXPECT_EQ(h->size(), 32);
}

TEST_F(KeyRingTest, FirstUnlockWritesAPrivateRingWithARandomKey)
{
    const auto r = KeyRing::unlock(dir(), kS1, "alice", QStringLiteral("pw"));
    ASSERT_TRUE(r.dk) << r.err.value_or("").toStdString();
    EXPECT_FALSE(r.err);
    EXPECT_EQ(r.note, QString());
    // With no old files in the folder the data key is drawn at random; it must not be the server
    // key itself.
    EXPECT_NE(*r.dk, kS1);
    EXPECT_EQ(*r.dk, r.dk->toLower());

    const Json ring = ringOf(dir());
    std::vector<std::string> keys;
    for (auto it = ring.begin(); it != ring.end(); ++it)
        keys.push_back(it.key());
    // The order matters as well as the set: the Json type iterates in insertion order, and this
    // pins the layout of the file.
    EXPECT_EQ(keys, (std::vector<std::string>{"v", "owner", "srv", "pwd"}));
    EXPECT_EQ(ring["pwd"]["it"], KeyRing::kIterations);
    EXPECT_EQ(ring["pwd"]["salt"].get<std::string>().size(), 32u);
    EXPECT_EQ(KeyRing::unwrap(kS1, ring["srv"]), r.dk);
    EXPECT_FALSE(readBytes(dir() + "/keyring.json").contains(' '));
#ifdef Q_OS_LINUX
    // Nothing for group or others.
    EXPECT_EQ(int(QFileInfo(dir()).permissions() & 0x0777), 0x0700);
    // Qt's permission value has one hex digit each for owner, user, group and others. The mask
    // drops the owner digit, so 0x0600 means read and write for the current user and nothing for
    // the last two.
    EXPECT_EQ(int(QFileInfo(dir() + "/keyring.json").permissions() & 0x0777), 0x0600);
#endif

    // The same login again writes nothing and gives the same key.
    const QByteArray before = readBytes(dir() + "/keyring.json");
    // The login differs in case and has a leading blank, yet must match both the stored owner and
    // the password blob. Identical bytes afterwards show that neither blob was wrapped again,
    // since a new salt would change them.
    const auto again = KeyRing::unlock(dir(), kS1, " ALICE", QStringLiteral("pw"));
    EXPECT_EQ(again.dk, r.dk);
    EXPECT_EQ(readBytes(dir() + "/keyring.json"), before);
    expectNoSecrets(r, {kS1, "pw", *r.dk});
}

TEST_F(KeyRingTest, AdoptsOldFilesThatOpenUnderTheServerKey)
{
    QDir().mkpath(dir());
    // A vault file that opens under the server key shows that the key already protects data here.
    // The ring must then adopt this key as its data key, because a random one would leave the file
    // unreadable.
    ASSERT_EQ(Vault::fromHex(kS1)->writeFile(dir() + "/s-1-1.yfv", "[]"), QString());
    const auto r = KeyRing::unlock(dir(), kS1.toUpper(), "alice", std::nullopt);
    EXPECT_EQ(r.dk, kS1) << "stored in lower case";
    EXPECT_EQ(r.note, QStringLiteral("已把旧数据升级为新的保护方式"));
    // No password was given, so there is nothing to wrap a second copy under.
    EXPECT_FALSE(ringOf(dir()).contains("pwd"));
}

TEST_F(KeyRingTest, KeepsForeignOldFilesAndUsesANewKey)
{
    QDir().mkpath(dir());
    // Written under kS2 while unlock gets kS1, so the old file does not open. The new data key
    // must be neither of the two, and the file must keep its bytes.
    ASSERT_EQ(Vault::fromHex(kS2)->writeFile(dir() + "/s-1-1.yfv", "[]"), QString());
    const QByteArray old = readBytes(dir() + "/s-1-1.yfv");
    const auto r = KeyRing::unlock(dir(), kS1, "alice", std::nullopt);
    ASSERT_TRUE(r.dk);
    EXPECT_NE(*r.dk, kS1);
    EXPECT_NE(*r.dk, kS2);
    EXPECT_EQ(r.note, QStringLiteral("目录里有旧数据，但和当前账号/服务器的钥匙对不上，已原样保留；新数据会正常记录"));
    EXPECT_EQ(readBytes(dir() + "/s-1-1.yfv"), old);
}

// Each refusal must leave the ring byte for byte as it was, so that the right account or password
// can still open it later. A ring without an owner is treated like one that belongs to somebody
// else, even though the server key would open it.
TEST_F(KeyRingTest, LockedCasesWriteNothing)
{
    const QString dk = *KeyRing::randHex(32);
    struct Case {
        const char* name;
        Json ring;
        QString serverKey, login;
        std::optional<QString> password;
        QString err;
    } cases[] = {
        {"another owner", handRing("bob", dk, kS1), kS1, "alice", QStringLiteral("pw"), kErrOwner},
        {"owner missing",
         [&] {
             Json j = handRing("alice", dk, kS1);
             j.erase("owner");
             return j;
         }(),
         kS1, "alice", std::nullopt, kErrOwner},
        {"server key changed, no password", handRing("alice", dk, kS1, "pw", 600000), kS2, "alice", std::nullopt,
         kErrKey},
        {"server key changed, wrong password", handRing("alice", dk, kS1, "pw", 600000), kS2, "alice",
         QStringLiteral("wrong"), kErrKey},
        {"count out of bounds", handRing("alice", dk, kS1, "pw", 1), kS2, "alice", QStringLiteral("pw"), QString()},
    };
    // A count of 0 or above the bound never opens, whatever the blob.
    cases[4].ring["pwd"]["it"] = 0;
    // The ring is built with a count of 1 because handRing cannot derive a key at 0; the count and
    // the expected error are then set before the loop runs.
    cases[4].err = kErrKey;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(dir()).removeRecursively();
        QDir().mkpath(dir());
        writeRing(dir(), c.ring);
        // Read back after writeRing, so the comparison below sees only what unlock did.
        const QByteArray before = readBytes(dir() + "/keyring.json");
        const auto r = KeyRing::unlock(dir(), c.serverKey, c.login, c.password);
        EXPECT_FALSE(r.dk);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.note, QString());
        EXPECT_EQ(readBytes(dir() + "/keyring.json"), before);
        expectNoSecrets(r, {c.serverKey, c.password.value_or(QString()), dk});
    }
}

TEST_F(KeyRingTest, ChangedServerKeyIsRecoveredThroughThePassword)
{
    const QString dk = *KeyRing::randHex(32);
    QDir().mkpath(dir());
    // The srv blob is made under kS1 but unlock gets kS2, which leaves the password as the one way
    // to dk. The count of 600000 is high enough that the pwd object needs no renewal.
    writeRing(dir(), handRing("alice", dk, kS1, "pw", 600000));
    const Json oldPwd = ringOf(dir())["pwd"];
    const auto r = KeyRing::unlock(dir(), kS2, "Alice", QStringLiteral("pw"));
    EXPECT_EQ(r.dk, dk);
    EXPECT_EQ(r.note, QStringLiteral("服务器钥匙变过了，已用账号密码解锁历史数据，并换上了新钥匙"));
    const Json ring = ringOf(dir());
    // The recovered key is the old dk, now wrapped under the new server key; data written earlier
    // stays readable because dk itself does not change.
    EXPECT_EQ(KeyRing::unwrap(kS2, ring["srv"]), dk);
    EXPECT_EQ(ring["pwd"], oldPwd) << "a fresh password blob stays as it was";
    // Now the new server key alone opens it.
    EXPECT_EQ(KeyRing::unlock(dir(), kS2, "alice", std::nullopt).dk, dk);
}

TEST_F(KeyRingTest, StaleOrMissingPasswordBlobsAreWrappedAgain)
{
    const QString dk = *KeyRing::randHex(32);
    QDir().mkpath(dir());
    // A blob without "it" is read at 30000; below 600000 it is wrapped again.
    Json ring = handRing("alice", dk, kS1, "pw", std::nullopt);
    writeRing(dir(), ring);
    // Using kS2 forces the password path: dk comes back only if the missing count is really read
    // as 30000.
    auto r = KeyRing::unlock(dir(), kS2, "alice", QStringLiteral("pw"));
    EXPECT_EQ(r.dk, dk);
    Json now = ringOf(dir());
    EXPECT_EQ(now["pwd"]["it"], KeyRing::kIterations);
    // Wrapping again draws a new salt; it does not just raise the count over the old one.
    EXPECT_NE(now["pwd"]["salt"], ring["pwd"]["salt"]);

    // No password object yet: a password login adds one; the next one writes nothing.
    writeRing(dir(), handRing("alice", dk, kS1));
    // The server key opens srv here, so the password is not needed to unlock. It is used to add
    // the missing pwd object, and the note stays empty since nothing was recovered.
    r = KeyRing::unlock(dir(), kS1, "alice", QStringLiteral("pw"));
    EXPECT_EQ(r.dk, dk);
    EXPECT_EQ(r.note, QString());
    ASSERT_TRUE(ringOf(dir()).contains("pwd"));
    const QByteArray written = readBytes(dir() + "/keyring.json");
    EXPECT_EQ(KeyRing::unlock(dir(), kS1, "alice", QStringLiteral("pw")).dk, dk);
    EXPECT_EQ(readBytes(dir() + "/keyring.json"), written);
    // An empty password counts as none.
    EXPECT_EQ(KeyRing::unlock(dir(), kS1, "alice", QString()).dk, dk);
    EXPECT_EQ(readBytes(dir() + "/keyring.json"), written);
}

// wrap takes the text as given, while unwrap checks what it decrypts: 64 upper-case digits wrap
// without complaint but are refused on the way back. The other refusals are a wrong key, an empty
// blob, text that is not base64 and a key that is not hexadecimal.
TEST_F(KeyRingTest, UnwrapAcceptsOnlyLowerCaseKeyTexts)
{
    const QString upper = QString(64, QLatin1Char('A'));
    const Json blob = KeyRing::wrap(kS1, upper)->toStdString();
    EXPECT_FALSE(KeyRing::unwrap(kS1, blob));
    const Json lower = KeyRing::wrap(kS1, upper.toLower())->toStdString();
    EXPECT_EQ(KeyRing::unwrap(kS1, lower), upper.toLower());
    EXPECT_FALSE(KeyRing::unwrap(kS2, lower));
    EXPECT_FALSE(KeyRing::unwrap(kS1, Json("")));
    EXPECT_FALSE(KeyRing::unwrap(kS1, Json("not base64!")));
    EXPECT_FALSE(KeyRing::unwrap("short", lower));
}

// These rings are valid JSON with a bad value, or cannot be read at all. They fail with an error
// and are not replaced, unlike the unparseable ring in the next test. In the two pwd cases srv is
// intact under kS1, yet unlock still fails as a whole.
TEST_F(KeyRingTest, MalformedRingValuesAndUnreadableRingsFail)
{
    const QString dk = *KeyRing::randHex(32);
    struct Case {
        const char* name;
        // The setup is stored as a function because the folder is emptied before each case; it has
        // to run after that.
        std::function<void()> setup;
        std::optional<QString> password;
    } cases[] = {
        {"srv not a string",
         [&] {
             Json j = handRing("alice", dk, kS1);
             j["srv"] = 5;
             writeRing(dir(), j);
         },
         std::nullopt},
        {"pwd not an object",
         [&] {
             Json j = handRing("alice", dk, kS1);
             j["pwd"] = "x";
             writeRing(dir(), j);
         },
         QStringLiteral("Secret-9")},
        {"salt not hexadecimal",
         [&] {
             Json j = handRing("alice", dk, kS1, "Secret-9", 1000);
             j["pwd"]["salt"] = "xyz!";
             writeRing(dir(), j);
         },
         QStringLiteral("pw")},
        {"ring is a folder", [&] { QDir().mkpath(dir() + "/keyring.json"); }, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(dir()).removeRecursively();
        QDir().mkpath(dir());
        c.setup();
        const auto r = KeyRing::unlock(dir(), kS1, "alice", c.password);
        EXPECT_FALSE(r.dk);
        // ASSERT, because the next lines dereference err.
        ASSERT_TRUE(r.err);
        EXPECT_TRUE(r.err->startsWith(QStringLiteral("读取钥匙环失败："))) << r.err->toStdString();
        EXPECT_FALSE(QFile::exists(dir() + "/keyring.json.tmp"));
        expectNoSecrets(r, {kS1, "Secret-9", dk});
    }
    // Relies on the folder case being the last in the table, as its directory is what the loop
    // leaves behind.
    EXPECT_TRUE(QFileInfo(dir() + "/keyring.json").isDir()) << "an unreadable ring is never replaced";
}

TEST_F(KeyRingTest, UnparseableRingIsSetAsideAndReplaced)
{
    QDir().mkpath(dir());
    // JSON cut off in the middle of a key. Its bytes must survive under a keyring.json.bad-* name
    // while a new ring takes the usual place.
    writeBytes(dir() + "/keyring.json", "{\"v\":2,\"own");
    const auto r = KeyRing::unlock(dir(), kS1, "alice", std::nullopt);
    ASSERT_TRUE(r.dk);
    const QStringList bad = QDir(dir()).entryList({"keyring.json.bad-*"}, QDir::Files | QDir::Hidden);
    ASSERT_EQ(bad.size(), 1);
    EXPECT_EQ(readBytes(dir() + "/" + bad[0]), QByteArray("{\"v\":2,\"own"));
    EXPECT_EQ(KeyRing::unwrap(kS1, ringOf(dir())["srv"]), r.dk);
}

TEST_F(KeyRingTest, RingLeftInItsTemporaryFileIsRecovered)
{
    // A kill between the flushed write and the rename leaves only "keyring.json.tmp".
    const QString dk = *KeyRing::randHex(32);
    QDir().mkpath(dir());
    writeBytes(dir() + "/keyring.json.tmp", JsonUtil::dumpBytes(handRing("alice", dk, kS1)));
    const auto r = KeyRing::unlock(dir(), kS1, "alice", std::nullopt);
    EXPECT_EQ(r.dk, dk);
    EXPECT_FALSE(QFile::exists(dir() + "/keyring.json.tmp"));
    EXPECT_EQ(KeyRing::unwrap(kS1, ringOf(dir())["srv"]), dk);

    // A half-written one is not a ring: a new ring is made.
    QDir(dir()).removeRecursively();
    QDir().mkpath(dir());
    // The first 30 bytes end before "srv" begins, so there is no key to recover and the text does
    // not parse.
    writeBytes(dir() + "/keyring.json.tmp", JsonUtil::dumpBytes(handRing("alice", dk, kS1)).left(30));
    const auto fresh = KeyRing::unlock(dir(), kS1, "alice", std::nullopt);
    ASSERT_TRUE(fresh.dk);
    EXPECT_NE(*fresh.dk, dk);
}

TEST_F(KeyRingTest, ConcurrentFirstUnlocksAgreeOnOneKey)
{
    for (int round = 0; round < 5; ++round) {
        QDir(dir()).removeRecursively();
        KeyRing::Unlock a, b;
        std::thread t1([&] { a = KeyRing::unlock(dir(), kS1, "alice", std::nullopt); });
        // The "/." suffix names the same folder by another path text, so a lock keyed on the raw
        // string would not keep the two calls apart.
        std::thread t2([&] { b = KeyRing::unlock(dir() + "/.", kS1, "alice", std::nullopt); });
        t1.join();
        t2.join();
        // Needed before the comparison: two failed unlocks would both hold an empty dk and compare
        // equal.
        ASSERT_TRUE(a.dk);
        EXPECT_EQ(a.dk, b.dk);
        EXPECT_EQ(KeyRing::unwrap(kS1, ringOf(dir())["srv"]), a.dk);
    }
}

TEST_F(KeyRingTest, FailedRandomDrawWritesNoRing)
{
    SecureRandom::setSourceForTest([](void*, size_t) { return false; });
    const auto r = KeyRing::unlock(dir(), kS1, "alice", QStringLiteral("pw"));
    // The source is shared by the whole process. It is cleared before the first ASSERT, which
    // could otherwise return early and leave later tests without random bytes.
    SecureRandom::setSourceForTest({});
    EXPECT_FALSE(r.dk);
    ASSERT_TRUE(r.err);
    EXPECT_TRUE(r.err->startsWith(QStringLiteral("读取钥匙环失败：")));
    EXPECT_FALSE(QFile::exists(dir() + "/keyring.json"));
    EXPECT_FALSE(QFile::exists(dir() + "/keyring.json.tmp"));
}

TEST_F(KeyRingTest, MalformedServerKeyWithOldDataFails)
{
    QDir().mkpath(dir());
    ASSERT_EQ(Vault::fromHex(kS1)->writeFile(dir() + "/d-20260101-1.yfv", "[]"), QString());
    // With old data present, the server key has to be tried on it. A key that cannot be parsed
    // gives no answer to whether the data belongs to it, so unlock fails and does not start a new
    // ring.
    const auto r = KeyRing::unlock(dir(), "nothex", "alice", std::nullopt);
    EXPECT_FALSE(r.dk);
    ASSERT_TRUE(r.err);
    EXPECT_TRUE(r.err->startsWith(QStringLiteral("读取钥匙环失败：")));
    EXPECT_FALSE(QFile::exists(dir() + "/keyring.json"));
}
