/*
 * Checks where the server address list comes from: the environment variable beats the stored
 * preference, which beats the built-in default.
 */
#include "app/server_addresses.h"

#include "core/prefs.h"

#include <gtest/gtest.h>

TEST(ServerAddresses, EnvironmentThenPreferenceThenDefault)
{
    MemoryPrefs prefs;
    QProcessEnvironment env;
    const QStringList fallback = ServerAddresses::resolve(prefs, env);
    ASSERT_EQ(fallback, QStringList{QString::fromLatin1(ServerAddresses::kDefault)});
    EXPECT_TRUE(fallback[0].startsWith(QStringLiteral("https://"))); // the operator's, over TLS only

    // Spaces are trimmed and blank entries dropped, so three stored entries give two addresses.
    prefs.setTextList(QStringLiteral("serverAddresses"), {" https://a ", "", "https://b"});
    EXPECT_EQ(ServerAddresses::resolve(prefs, env), (QStringList{"https://a", "https://b"}));

    // Commas and line breaks both separate addresses. The preference set above is still there but
    // no longer counts.
    env.insert(QStringLiteral("GUANLAN_SERVER_ADDRESSES"),
               QStringLiteral("http://127.0.0.1:8080, https://c\nhttps://d"));
    EXPECT_EQ(ServerAddresses::resolve(prefs, env), (QStringList{"http://127.0.0.1:8080", "https://c", "https://d"}));

    // Set but empty: no address at all (the login then ends without a message).
    env.insert(QStringLiteral("GUANLAN_SERVER_ADDRESSES"), QString());
    EXPECT_TRUE(ServerAddresses::resolve(prefs, env).isEmpty());
}
