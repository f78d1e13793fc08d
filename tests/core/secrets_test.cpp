/*
 * Checks how a secret is read, moved out of a plain preference, remembered and forgotten, and then
 * makes a round trip through a real keyring. PlainPref plays the old preference and counts its
 * deletions, while MemorySecrets is the protected store, which a test can switch off through its
 * available flag. The unit tests look at results right after each call, so they rely on
 * MemorySecrets answering before the call returns. The integration test starts its own executable
 * again in a separate D-Bus session and judges that run by exit code and output.
 */
#include "core/secrets.h"

#include "support/test_support.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// A plain preference as an earlier installation left it.
struct PlainPref {
    std::optional<QString> value;
    int removes = 0;
    // Both closures capture this, so the PlainPref has to outlive the view; a read after a remove
    // yields nullopt.
    PlainValue view()
    {
        return {[this] { return value; },
                [this] {
                    ++removes;
                    value.reset();
                }};
    }
};

std::optional<QString> readNow(Secrets& s, const QString& key, PlainPref& plain)
{
    // The marker text differs from a value and from nullopt, so a callback that did not run within
    // the call shows up in the comparison.
    std::optional<QString> got = QStringLiteral("<not called>");
    SecretsUtil::readMigrating(s, key, plain.view(), [&](std::optional<QString> v) { got = v; });
    return got;
}

TEST(Secrets, ProtectedValueWinsOverAPlainOne)
{
    MemorySecrets s;
    s.values["pass"] = "protected";
    PlainPref plain{QStringLiteral("old")};
    EXPECT_EQ(readNow(s, "pass", plain), QStringLiteral("protected"));
    EXPECT_EQ(plain.value, QStringLiteral("old")); // untouched: the next login removes it
}

TEST(Secrets, PlainValueIsMovedOnceAndDeleted)
{
    MemorySecrets s;
    PlainPref plain{QStringLiteral("hunter2")};
    EXPECT_EQ(readNow(s, "pass", plain), QStringLiteral("hunter2"));
    EXPECT_EQ(s.values["pass"], QStringLiteral("hunter2"));
    EXPECT_FALSE(plain.value.has_value());
    EXPECT_EQ(plain.removes, 1);
    // The second read finds the value in the protected store, so nothing is moved again and the
    // count of removes stays at 1.
    EXPECT_EQ(readNow(s, "pass", plain), QStringLiteral("hunter2"));
    EXPECT_EQ(plain.removes, 1);
}

TEST(Secrets, WithoutProtectedStorageAPlainValueIsReadButNotRewritten)
{
    MemorySecrets s;
    s.available = false;
    PlainPref plain{QStringLiteral("hunter2")};
    EXPECT_EQ(readNow(s, "pass", plain), QStringLiteral("hunter2"));
    EXPECT_EQ(plain.removes, 0); // nowhere safe to move it to
    EXPECT_TRUE(s.values.empty());
}

TEST(Secrets, NothingAnywhereReadsEmpty)
{
    MemorySecrets s;
    PlainPref plain;
    EXPECT_EQ(readNow(s, "pass", plain), std::nullopt);
    // A plain value that is present but empty counts as none and must not be moved into the store.
    PlainPref blank{QString()};
    EXPECT_EQ(readNow(s, "pass", blank), std::nullopt);
    EXPECT_TRUE(s.values.empty());
}

TEST(Secrets, RememberKeepsOrRemovesAndAlwaysDropsThePlainValue)
{
    MemorySecrets s;
    PlainPref plain{QStringLiteral("old")};
    bool ok = false;
    SecretsUtil::remember(s, "pass", "new", true, plain.view(), [&](bool r) { ok = r; });
    EXPECT_TRUE(ok);
    EXPECT_EQ(s.values["pass"], QStringLiteral("new"));
    EXPECT_FALSE(plain.value.has_value());

    plain.value = QStringLiteral("left again");
    SecretsUtil::remember(s, "pass", "new", false, plain.view(), [&](bool r) { ok = r; });
    EXPECT_TRUE(ok);
    EXPECT_EQ(s.values.count("pass"), 0u);
    EXPECT_FALSE(plain.value.has_value());

    // Forgetting what is not there is still success.
    ok = false;
    SecretsUtil::remember(s, "pass", "", false, plain.view(), [&](bool r) { ok = r; });
    EXPECT_TRUE(ok);
}

TEST(Secrets, RememberWithoutProtectedStorageKeepsNothing)
{
    MemorySecrets s;
    s.available = false;
    PlainPref plain{QStringLiteral("old")};
    bool ok = true;
    SecretsUtil::remember(s, "pass", "pw", true, plain.view(), [&](bool r) { ok = r; });
    EXPECT_FALSE(ok);
    EXPECT_TRUE(s.values.empty());
    EXPECT_FALSE(plain.value.has_value()); // never left in plain text either
}

// ---------------------------------------------------------------- real Secret Service

// Runs this same executable inside a private D-Bus session with an unlocked gnome-keyring, so
// that QtKeychain talks to a real Secret Service without touching the user's own keyring.
TEST(SecretServiceIntegration, RoundTripThroughTheKeyring)
{
    // The variable marks the inner run, which does the keyring steps and returns before the launch
    // code below. Without this branch the test would keep starting itself.
    if (qEnvironmentVariableIsSet("GL_SECRETS_INNER")) {
        KeychainSecrets s(QStringLiteral("guanlan-test"));
        // Runs one asynchronous operation to its end. If no answer comes within 20 s the result is
        // Failed, so the checks that follow fail instead of reading an empty optional.
        auto wait = [](auto start) {
            std::optional<Secrets::Result> r;
            start([&](Secrets::Result x) { r = x; });
            EXPECT_TRUE(testsupport::waitFor([&] { return r.has_value(); }, 20000));
            return r.value_or(Secrets::Result{Secrets::Status::Failed, {}});
        };
        auto w = wait([&](Secrets::Done d) { s.write("pass", QStringLiteral("密码-pw"), d); });
        ASSERT_TRUE(w.ok()) << int(w.status);
        auto r = wait([&](Secrets::Done d) { s.read("pass", d); });
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r.value, QStringLiteral("密码-pw"));
        auto del = wait([&](Secrets::Done d) { s.remove("pass", d); });
        EXPECT_TRUE(del.ok());
        auto gone = wait([&](Secrets::Done d) { s.read("pass", d); });
        EXPECT_EQ(gone.status, Secrets::Status::NotFound);
        return;
    }
    const QString dbus = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
    const QString keyring = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
    if (dbus.isEmpty() || keyring.isEmpty())
        GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon is not installed";

    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("GL_SECRETS_INNER", "1");
    // Home, data and runtime directories all lie in the temporary directory, and the inherited bus
    // address is dropped below, so the daemon works apart from the user's session.
    env.insert("HOME", home.path());
    env.insert("XDG_DATA_HOME", home.filePath("data"));
    env.insert("XDG_RUNTIME_DIR", home.path());
    env.insert("XDG_CURRENT_DESKTOP", "GNOME");
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    const QString self = QCoreApplication::applicationFilePath();
    // The daemon reads its unlock password from standard input, and exit code 77 reports that this
    // step failed. Since sh -c takes the first argument after the script as $0, exec replaces the
    // shell with this test executable, limited to this one test.
    const QString script =
        QStringLiteral("printf 'test-unlock' | '%1' --unlock --components=secrets >/dev/null 2>&1 || exit 77\n"
                       "exec \"$0\" --gtest_filter=SecretServiceIntegration.RoundTripThroughTheKeyring\n")
            .arg(keyring);
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(dbus, {QStringLiteral("--"), QStringLiteral("/bin/sh"), QStringLiteral("-c"), script, self});
    ASSERT_TRUE(p.waitForStarted());
    // The inner run makes four waits of up to 20 s, 80 s in all, which fits into these 90 s.
    ASSERT_TRUE(p.waitForFinished(90000));
    const QByteArray out = p.readAll();
    if (p.exitCode() == 77)
        GTEST_SKIP() << "gnome-keyring-daemon did not start: " << out.constData();
    // Exit code 0 alone would not do, since a filter that matches no test can end with 0 as well.
    EXPECT_EQ(p.exitCode(), 0) << out.constData();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.constData(); // the inner run did run
}

} // namespace
