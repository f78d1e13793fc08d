#pragma once
#include <QByteArray>
#include <QFuture>
#include <QString>
#include <array>
#include <optional>
#include <utility>
#include <vector>

// One alert sound: its id and its label (UTF-8), in menu order.
struct SoundName {
    const char* id;
    const char* label;
};

inline constexpr std::array<SoundName, 16> kSoundNames{{
    {"whistle1", "口哨·裁判双响"},
    {"whistle2", "口哨·长鸣"},
    {"whistle3", "口哨·三短声"},
    {"whistle4", "口哨·上扬"},
    {"whistle5", "口哨·鸟鸣"},
    {"whistle6", "口哨·低沉"},
    {"whistle7", "口哨·终场(短短长)"},
    {"ding", "叮"},
    {"chime", "叮咚"},
    {"bell", "铃声"},
    {"coin", "金币"},
    {"marimba", "木琴"},
    {"beep2", "嘀嘀"},
    {"alarm", "警报"},
    {"pop", "轻响"},
    {"horn", "球迷喇叭"},
}};

// The alert sounds of every process: synthesized in memory, written once per process as WAV files
// into a folder private to the user, played through the platform's SoundPlayer. GUI thread only.
class Sounds {
public:
    // Plays the sound (an unknown id plays "whistle1"). Completes with "" when it was played, else
    // with this play's failure text, after the system alert sound. Never fails towards the caller.
    static QFuture<QString> play(const QString& id);

    // The WAV file of the sound (an unknown id gives "whistle1"): 22050 Hz, mono, 16-bit PCM.
    static QByteArray synth(const QString& id);

    static bool isKnown(const QString& id);
    // The label of an id, "" for an unknown id.
    static QString labelOf(const QString& id);

    // Forgets the files written so far, so the next play of each id writes it again (tests).
    static void forgetFiles();

private:
    struct Note {
        double start = 0;
        double f0 = 0;
        double dur = 0;
        double amp = 0.5;
        double decay = 0;
        std::optional<double> f1 = std::nullopt; // none: the note keeps f0
        std::vector<std::pair<double, double>> partials{{1, 1}, {2, 0.2}};
        bool square = false;
        double trill = 0;
        double trillHz = 30;
        double vib = 0;
        double vibHz = 6;
    };
    static std::vector<Note> score(const QString& id);
};
