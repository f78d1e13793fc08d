#include "platform/sound_player.h"

#include "platform/app_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <memory>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

SoundPlayer* installed = nullptr;

std::function<void()>& beepFn()
{
    static std::function<void()> fn;
    return fn;
}

// A player that writes megabytes to stderr must not fill the failure text.
constexpr int kMaxErrorChars = 2000;

} // namespace

SoundPlayer& SoundPlayer::current()
{
    static ProcessSoundPlayer fallback;
    return installed ? *installed : fallback;
}

void SoundPlayer::setCurrent(SoundPlayer* player) { installed = player; }

ProcessSoundPlayer::ProcessSoundPlayer(int timeoutMs) : timeoutMs(timeoutMs) {}

QString ProcessSoundPlayer::findProgram()
{
#ifdef Q_OS_WIN
    return {};
#else
    for (const char* name : {"pw-play", "paplay", "aplay"}) {
        QString found = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!found.isEmpty())
            return found;
    }
    return {};
#endif
}

QString ProcessSoundPlayer::powerShellScript(const QString& path)
{
    // PowerShell also closes a single-quoted string at the typographic single quotes.
    QString quoted;
    for (QChar c : path) {
        quoted += c;
        if (c == u'\'' || c == QChar(0x2018) || c == QChar(0x2019) || c == QChar(0x201A) || c == QChar(0x201B))
            quoted += c;
    }
    return QStringLiteral("try { Add-Type -Namespace W -Name M -MemberDefinition "
                          "'[System.Runtime.InteropServices.DllImport(\"winmm.dll\")] public static extern bool "
                          "PlaySound(string p, System.IntPtr h, int f);'; [W.M]::PlaySound('")
        + quoted
        + QStringLiteral(
               "', [System.IntPtr]::Zero, 0x20000) | Out-Null } catch { (New-Object System.Media.SoundPlayer '")
        + quoted + QStringLiteral("').PlaySync() }");
}

void ProcessSoundPlayer::play(const QString& path, Done done)
{
    // Every signal below funnels into report(); only the first outcome counts.
    auto pending = std::make_shared<Done>(std::move(done));
    auto report = [pending](const QString& error) {
        if (!*pending)
            return;
        Done d = std::move(*pending);
        *pending = nullptr;
        d(error);
    };

#ifdef Q_OS_WIN
    const QString root = qEnvironmentVariable("SystemRoot", QStringLiteral("C:\\Windows"));
    const QString program =
        QDir::toNativeSeparators(root + QStringLiteral("/System32/WindowsPowerShell/v1.0/powershell.exe"));
    const QStringList args{QStringLiteral("-NoProfile"),       QStringLiteral("-NonInteractive"),
                           QStringLiteral("-ExecutionPolicy"), QStringLiteral("Bypass"),
                           QStringLiteral("-Command"),         powerShellScript(path)};
    const QString label = QStringLiteral("PowerShell");
#else
    const QString program = findProgram();
    if (program.isEmpty()) {
        report(QStringLiteral("找不到播放程序（pw-play、paplay 或 aplay）"));
        return;
    }
    QStringList args;
    if (QFileInfo(program).fileName() == QLatin1String("aplay"))
        args << QStringLiteral("-q");
    args << path;
    const QString label = QFileInfo(program).fileName();
#endif

    auto* proc = new QProcess(QCoreApplication::instance());
    proc->setProgram(program);
    proc->setArguments(args);
    proc->setStandardInputFile(QProcess::nullDevice());
    proc->setStandardOutputFile(QProcess::nullDevice());
#ifdef Q_OS_WIN
    proc->setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* a) { a->flags |= CREATE_NO_WINDOW; });
#endif

    auto* timer = new QTimer(proc);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, proc, [proc, report, label, ms = timeoutMs] {
        report(QStringLiteral("%1 播放超时（%2 秒），已停止").arg(label).arg(ms / 1000.0));
        proc->kill();
    });
    QObject::connect(proc, &QProcess::errorOccurred, proc, [proc, report, label](QProcess::ProcessError e) {
        if (e != QProcess::FailedToStart)
            return; // crashes and kills end in finished()
        report(QStringLiteral("无法启动 %1：%2").arg(label, proc->errorString()));
        proc->deleteLater();
    });
    QObject::connect(
        proc, &QProcess::finished, proc, [proc, timer, report, label](int code, QProcess::ExitStatus status) {
            timer->stop();
            const QString err = QString::fromLocal8Bit(proc->readAllStandardError()).trimmed().left(kMaxErrorChars);
            if (status == QProcess::CrashExit)
                report(QStringLiteral("%1 异常退出").arg(label)
                       + (err.isEmpty() ? QString() : QStringLiteral(": ") + err));
            else if (code != 0)
                report(QStringLiteral("%1 退出码 %2: %3").arg(label).arg(code).arg(err));
            else
                report(QString());
            proc->deleteLater();
        });

    timer->start(timeoutMs);
    proc->start();
}

void RecordingSoundPlayer::play(const QString& path, Done done)
{
    played << path;
    if (holding)
        held.push_back(std::move(done));
    else
        done(nextError);
}

bool RecordingSoundPlayer::finish(int index, const QString& error)
{
    if (index < 0 || index >= int(held.size()) || !held[size_t(index)])
        return false;
    Done d = std::move(held[size_t(index)]);
    held[size_t(index)] = nullptr;
    d(error);
    return true;
}

int RecordingSoundPlayer::pendingCount() const
{
    int n = 0;
    for (const Done& d : held)
        n += d ? 1 : 0;
    return n;
}

namespace SystemBeep {
void set(std::function<void()> beep) { beepFn() = std::move(beep); }
void play()
{
    if (beepFn())
        beepFn()();
}
} // namespace SystemBeep

QString privateSoundFolder(QString* error)
{
#ifdef Q_OS_WIN
    // The temporary folder is already per user on Windows.
    QString dir = AppPaths::join(QDir::toNativeSeparators(QDir::tempPath()), QStringLiteral("yfgl-sounds"));
    if (!QDir().mkpath(dir)) {
        if (error)
            *error = QStringLiteral("无法创建声音文件夹：") + dir;
        return {};
    }
    return dir;
#else
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    QString name = QStringLiteral("yfgl-sounds");
    if (base.isEmpty() || !QDir::isAbsolutePath(base) || !QFileInfo(base).isDir()) {
        base = QDir::tempPath();
        name += QStringLiteral("-") + QString::number(::getuid());
    }
    QString dir = AppPaths::join(base, name);
    const QByteArray native = QFile::encodeName(dir);
    auto fail = [&](const QString& what) {
        if (error)
            *error = what + QStringLiteral("：") + dir;
        return QString();
    };
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return fail(QStringLiteral("无法创建声音文件夹（%1）").arg(QString::fromLocal8Bit(std::strerror(errno))));
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0)
        return fail(QStringLiteral("无法读取声音文件夹（%1）").arg(QString::fromLocal8Bit(std::strerror(errno))));
    // Someone else may have put a link or their own folder there first, in a shared /tmp.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return fail(QStringLiteral("声音文件夹不是本用户的私有文件夹"));
    if ((st.st_mode & 0077) != 0 && ::chmod(native.constData(), 0700) != 0)
        return fail(QStringLiteral("无法收紧声音文件夹的权限（%1）").arg(QString::fromLocal8Bit(std::strerror(errno))));
    return dir;
#endif
}
