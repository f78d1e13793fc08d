#pragma once
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

// Playback of alert-sound files, in place of the platform's own sound call.
// Linux: the first of pw-play, paplay or aplay found on PATH, started directly (no shell) with the
// file as its one argument. Windows: PowerShell by absolute path with PlaySound, hidden window.

class SoundPlayer {
public:
    // Called exactly once per play: "" when the file was played, else the failure text.
    // May be called before play() returns.
    using Done = std::function<void(const QString& error)>;

    virtual ~SoundPlayer() = default;
    virtual void play(const QString& path, Done done) = 0;

    // The process's player: a ProcessSoundPlayer unless a test put another in place.
    static SoundPlayer& current();
    // Not owned; nullptr restores the default player.
    static void setCurrent(SoundPlayer* player);
};

class ProcessSoundPlayer : public SoundPlayer {
public:
    // A player still running after timeoutMs is stopped and the play fails.
    explicit ProcessSoundPlayer(int timeoutMs = 12000);
    void play(const QString& path, Done done) override;

    // Linux: absolute path of the first player program on PATH, "" when there is none.
    static QString findProgram();
    // Windows: the PowerShell script that plays path and waits until it has played (the path in
    // single quotes, every quote character doubled).
    static QString powerShellScript(const QString& path);

private:
    int timeoutMs;
};

// A player for tests: records every path and completes with nextError, or holds the plays until
// finish() when holding is set.
class RecordingSoundPlayer : public SoundPlayer {
public:
    QStringList played;
    QString nextError;
    bool holding = false;

    void play(const QString& path, Done done) override;
    // Completes the held play with that index (in play order); false when there is none pending.
    bool finish(int index, const QString& error);
    int pendingCount() const;

private:
    std::vector<Done> held;
};

// The system's alert sound. The view layer installs QApplication::beep; the default does nothing,
// so engine code and tests never need a widget application.
namespace SystemBeep {
void set(std::function<void()> beep);
void play();
} // namespace SystemBeep

// A folder only this user can enter, for the sound files: <runtime dir>/yfgl-sounds, else
// <temp>/yfgl-sounds-<uid> (mode 0700, owned by the user, not a link); on Windows a folder under the
// per-user temporary folder. Creates it when missing. "" and *error set when it cannot be made safe.
QString privateSoundFolder(QString* error);
