/*
 * Checks the alert sounds from the rendered bytes up to playing them. The synth tests read the WAV
 * data directly. The play tests follow an id through rendering, the file in the runtime folder and
 * the hand-over to the current SoundPlayer, whose outcome comes back as a future: empty text for
 * success, otherwise the error plus a beep. Player, beep, environment variable and remembered
 * files are shared by the process, so the fixture replaces them before a test and resets them
 * afterwards.
 */
#include "alerts/sounds.h"
#include "platform/sound_player.h"
#include "support/test_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

namespace {

// Reading through a pointer works at any alignment but checks no bounds, so the caller makes sure
// that four bytes exist from this offset on.
quint32 le32(const QByteArray& b, int at) { return qFromLittleEndian<quint32>(b.constData() + at); }
quint16 le16(const QByteArray& b, int at) { return qFromLittleEndian<quint16>(b.constData() + at); }

// Every play in these tests goes to a recording player and a private runtime folder of its own.
class SoundsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(runtime.isValid());
        oldRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        SoundPlayer::setCurrent(&player);
        SystemBeep::set([this] { ++beeps; });
        // Sounds remembers the files it has written. Without this, a play could be sent to a path
        // in the deleted folder of an earlier test.
        Sounds::forgetFiles();
    }
    void TearDown() override
    {
        // The player and the beep callback both point into this fixture, so they are taken out
        // before it is destroyed.
        SoundPlayer::setCurrent(nullptr);
        SystemBeep::set({});
        Sounds::forgetFiles();
        qputenv("XDG_RUNTIME_DIR", oldRuntime);
    }
    // Waits for the play to finish and returns its error text, which is empty on success.
    QString played(const QString& id)
    {
        QFuture<QString> f = Sounds::play(id);
        EXPECT_TRUE(testsupport::waitFor([&] { return f.isFinished(); }));
        return f.result();
    }
    QString folder() const { return runtime.path() + QStringLiteral("/yfgl-sounds"); }

    QTemporaryDir runtime;
    QByteArray oldRuntime;
    RecordingSoundPlayer player;
    int beeps = 0;
};

} // namespace

TEST(SoundsSynth, HeaderIsMonoPcm16At22050)
{
    const QByteArray w = Sounds::synth(QStringLiteral("ding"));
    ASSERT_GE(w.size(), 44);
    EXPECT_EQ(w.left(4), "RIFF");
    // The RIFF size leaves out the first 8 bytes, and the data size at offset 40 leaves out the
    // whole 44-byte header.
    EXPECT_EQ(le32(w, 4), quint32(w.size() - 8));
    EXPECT_EQ(w.mid(8, 8), "WAVEfmt ");
    EXPECT_EQ(le32(w, 16), 16u);
    EXPECT_EQ(le16(w, 20), 1u);
    EXPECT_EQ(le16(w, 22), 1u);
    EXPECT_EQ(le32(w, 24), 22050u);
    // Bytes per second: 22050 samples of one channel at 2 bytes make 44100.
    EXPECT_EQ(le32(w, 28), 44100u);
    EXPECT_EQ(le16(w, 32), 2u);
    EXPECT_EQ(le16(w, 34), 16u);
    EXPECT_EQ(w.mid(36, 4), "data");
    EXPECT_EQ(le32(w, 40), quint32(w.size() - 44));
}

// Sample counts are round((longest note end + 0.15 s) * 22050), halves away from zero
// (whistle1: 1.33 s * 22050 = 29326.5 -> 29327); the figures come from the script named below.
TEST(SoundsSynth, EverySoundHasItsLength)
{
    const struct {
        const char* id;
        int samples;
    } rows[] = {
        {"whistle1", 29327}, {"whistle2", 27563}, {"whistle3", 20286}, {"whistle4", 20948},
        {"whistle5", 24255}, {"whistle6", 31972}, {"whistle7", 38367}, {"ding", 18743},
        {"chime", 27122},    {"bell", 36383},     {"coin", 16097},     {"marimba", 18302},
        {"beep2", 10364},    {"alarm", 18081},    {"pop", 7276},       {"horn", 31972},
    };
    // Makes a newly added sound fail here until it gets a row of its own.
    ASSERT_EQ(std::size(rows), kSoundNames.size());
    for (const auto& r : rows) {
        const QByteArray w = Sounds::synth(QString::fromLatin1(r.id));
        // A sample takes two bytes: ding has 18743 samples, so 37486 data bytes and a file of
        // 37530.
        EXPECT_EQ(le32(w, 40), quint32(r.samples * 2)) << r.id;
        EXPECT_EQ(w.size(), 44 + r.samples * 2) << r.id;
    }
}

// SHA-256 of the whole files as a separate CPython 3 script renders them (its own rendering of the
// same notes and envelopes, glibc libm, hashlib): each row covers other features:
// vibrato and tremolo (whistle1), glides (whistle4), decay with the square push and overlapping
// notes (coin), uneven partials (bell).
TEST(SoundsSynth, BytesMatchIndependentRendering)
{
    const struct {
        const char* id;
        const char* sha256;
    } rows[] = {
        {"whistle1", "1bd8d3950ab65f570b69f1dcd1ac2438572349aed834ecff10ce4d90dfd74595"},
        {"whistle4", "686fd1ccb557ca7d155614a75bc4c6f9e61681a7de302330c1bcb5c79264eea4"},
        {"coin", "e0b3c04fd784a6856b82ba4cb23d5367252275c21f5bdc74b410845bf21c4ad0"},
        {"bell", "0c99e8396f78d4fde4f249e41d7f47e74e10b5c60b617fa993638c359ccfebfa"},
    };
    for (const auto& r : rows) {
        const QByteArray w = Sounds::synth(QString::fromLatin1(r.id));
        // The hash covers header and samples, so a difference of one unit in a single sample
        // already fails.
        EXPECT_EQ(QCryptographicHash::hash(w, QCryptographicHash::Sha256).toHex(), QByteArray(r.sha256)) << r.id;
    }
}

// An unknown or null id falls back to a real sound, so a caller still gets a playable file.
TEST(SoundsSynth, UnknownIdIsWhistle1)
{
    EXPECT_EQ(Sounds::synth(QStringLiteral("nope")), Sounds::synth(QStringLiteral("whistle1")));
    EXPECT_EQ(Sounds::synth(QString()), Sounds::synth(QStringLiteral("whistle1")));
}

TEST(SoundsSynth, SamplesStayInRangeAndStartFromSilence)
{
    for (const SoundName& s : kSoundNames) {
        const QByteArray w = Sounds::synth(QString::fromLatin1(s.id));
        const int n = (w.size() - 44) / 2;
        int peak = 0;
        for (int i = 0; i < n; ++i) {
            // le16 gives an unsigned value. The cast brings the sign back, for example 65535
            // becomes -1.
            const int v = qint16(le16(w, 44 + 2 * i));
            // The upper limit follows from the 16-bit type, so the one value left to exclude is
            // -32768, which has no positive counterpart.
            ASSERT_GE(v, -32767) << s.id;
            peak = std::max(peak, std::abs(v));
        }
        EXPECT_GT(peak, 3000) << s.id;             // audible
        EXPECT_EQ(qint16(le16(w, 44)), 0) << s.id; // the 8 ms rise starts at 0
    }
}

TEST(SoundsNames, TableOrderAndLabels)
{
    ASSERT_EQ(kSoundNames.size(), 16u);
    EXPECT_STREQ(kSoundNames.front().id, "whistle1");
    EXPECT_STREQ(kSoundNames.back().id, "horn");
    EXPECT_EQ(Sounds::labelOf(QStringLiteral("whistle7")), QStringLiteral("口哨·终场(短短长)"));
    EXPECT_EQ(Sounds::labelOf(QStringLiteral("horn")), QStringLiteral("球迷喇叭"));
    // Labels are looked up with exact case, and an unknown id gives an empty label, unlike synth,
    // which falls back to whistle1.
    EXPECT_TRUE(Sounds::labelOf(QStringLiteral("Horn")).isEmpty());
}

TEST_F(SoundsTest, FirstPlayWritesPrivateFileAndLaterPlaysReuseIt)
{
    EXPECT_EQ(played(QStringLiteral("bell")), QString());
    ASSERT_EQ(player.played.size(), 1);
    const QString path = player.played[0];
    EXPECT_EQ(path, folder() + QStringLiteral("/yfgl_snd_bell.wav"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), Sounds::synth(QStringLiteral("bell")));
    f.close();
    // The mask keeps the read and execute bits of group and others; an empty result means that
    // none of them is set on the folder.
    EXPECT_EQ(QFileInfo(folder()).permissions()
                  & (QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther),
              QFile::Permissions());

    // No temporary siblings left behind, and a second play does not write again.
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files), QStringList{QStringLiteral("yfgl_snd_bell.wav")});
    // The shortened file serves as a marker. If the second play rendered again, the size would no
    // longer be 44.
    ASSERT_TRUE(QFile::resize(path, 44));
    EXPECT_EQ(played(QStringLiteral("bell")), QString());
    EXPECT_EQ(QFileInfo(path).size(), 44);
    EXPECT_EQ(beeps, 0);
}

TEST_F(SoundsTest, UnknownIdPlaysWhistle1)
{
    // The fallback happens before the file name is chosen, so the file is named after whistle1 and
    // not after the unknown id.
    played(QStringLiteral("trumpet"));
    ASSERT_EQ(player.played.size(), 1);
    EXPECT_TRUE(player.played[0].endsWith(QStringLiteral("/yfgl_snd_whistle1.wav")));
}

TEST_F(SoundsTest, PlayerFailureBeepsAndAnswersItsText)
{
    player.nextError = QStringLiteral("aplay 退出码 1: busy");
    EXPECT_EQ(played(QStringLiteral("pop")), QStringLiteral("aplay 退出码 1: busy"));
    EXPECT_EQ(beeps, 1);
}

// Holds two plays open at once and ends them with different results. The error must reach its own
// future alone, and one failure makes one beep.
TEST_F(SoundsTest, OverlappingPlaysKeepTheirOwnOutcome)
{
    player.holding = true;
    QFuture<QString> a = Sounds::play(QStringLiteral("ding"));
    QFuture<QString> b = Sounds::play(QStringLiteral("chime"));
    // Checked without waiting, so this relies on play() handing the file to the player before it
    // returns.
    ASSERT_EQ(player.pendingCount(), 2);
    ASSERT_TRUE(player.finish(0, QStringLiteral("设备忙")));
    ASSERT_TRUE(player.finish(1, QString()));
    ASSERT_TRUE(testsupport::waitFor([&] { return a.isFinished() && b.isFinished(); }));
    EXPECT_EQ(a.result(), QStringLiteral("设备忙"));
    EXPECT_EQ(b.result(), QString());
    EXPECT_EQ(beeps, 1);
}

TEST_F(SoundsTest, UnwritableFolderFailsWithoutCachingAndRetries)
{
    // A plain file where the folder should be: the write fails, nothing is played.
    QFile blocker(folder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString err = played(QStringLiteral("horn"));
    EXPECT_FALSE(err.isEmpty());
    EXPECT_TRUE(player.played.isEmpty());
    EXPECT_EQ(beeps, 1);

    ASSERT_TRUE(QFile::remove(folder()));
    // This success shows that the failed attempt was not remembered as a written file.
    EXPECT_EQ(played(QStringLiteral("horn")), QString());
    ASSERT_EQ(player.played.size(), 1);
    EXPECT_TRUE(QFileInfo::exists(player.played[0]));
}

// A remembered path goes to the player without a check that the file still exists. The failed play
// is what makes Sounds forget it, so the play after that renders the file again.
TEST_F(SoundsTest, FileRemovedBehindOurBackIsWrittenAgainAfterAFailedPlay)
{
    played(QStringLiteral("alarm"));
    ASSERT_EQ(player.played.size(), 1);
    const QString path = player.played[0];
    ASSERT_TRUE(QFile::remove(path));
    // Set by hand to stand for what a real player reports when its file is missing.
    player.nextError = QStringLiteral("no such file");
    EXPECT_FALSE(played(QStringLiteral("alarm")).isEmpty());
    player.nextError.clear();
    EXPECT_EQ(played(QStringLiteral("alarm")), QString());
    EXPECT_TRUE(QFileInfo::exists(path));
}
