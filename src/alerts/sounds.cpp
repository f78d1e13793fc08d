#include "alerts/sounds.h"

#include "core/numfmt.h"
#include "platform/app_paths.h"
#include "platform/atomic_file.h"
#include "platform/sound_player.h"

#include <QFileInfo>
#include <QHash>
#include <QPromise>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <memory>

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr int kRate = 22050;

// id -> path of the file this process wrote; kept for the life of the process.
QHash<QString, QString>& files()
{
    static QHash<QString, QString> map;
    return map;
}

void putLe16(QByteArray& out, quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

void putLe32(QByteArray& out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

// Writes the file next to its final name and renames it over, so another process playing the
// same file never reads a half-written one.
QString writeFile(const QString& id, QString* error)
{
    QString folderError;
    const QString folder = privateSoundFolder(&folderError);
    if (folder.isEmpty()) {
        *error = folderError;
        return {};
    }
    QString path = AppPaths::join(folder, QStringLiteral("yfgl_snd_") + id + QStringLiteral(".wav"));
    *error = AtomicFile::write(path, Sounds::synth(id));
    if (!error->isEmpty())
        return {};
    return path;
}

} // namespace

bool Sounds::isKnown(const QString& id)
{
    return std::any_of(kSoundNames.begin(), kSoundNames.end(),
                       [&](const SoundName& s) { return id == QLatin1String(s.id); });
}

QString Sounds::labelOf(const QString& id)
{
    for (const SoundName& s : kSoundNames)
        if (id == QLatin1String(s.id))
            return QString::fromUtf8(s.label);
    return {};
}

void Sounds::forgetFiles() { files().clear(); }

std::vector<Sounds::Note> Sounds::score(const QString& id)
{
    using P = std::vector<std::pair<double, double>>;
    std::vector<Note> v;
    if (id == u"whistle2") {
        v.push_back({.start = 0, .f0 = 3000, .dur = 1.1, .trill = 0.3, .vib = 50});
    } else if (id == u"whistle3") {
        for (int i = 0; i < 3; ++i)
            v.push_back({.start = 0.3 * i, .f0 = 3150, .dur = 0.17, .trill = 0.25, .vib = 40});
    } else if (id == u"whistle4") {
        v.push_back({.start = 0, .f0 = 1500, .dur = 0.45, .f1 = 2700, .vib = 40, .vibHz = 7});
        v.push_back({.start = 0.5, .f0 = 2700, .dur = 0.3, .f1 = 2300, .vib = 30, .vibHz = 7});
    } else if (id == u"whistle5") {
        v.push_back({.start = 0, .f0 = 3800, .dur = 0.5, .vib = 420, .vibHz = 16});
        v.push_back({.start = 0.6, .f0 = 4200, .dur = 0.35, .vib = 380, .vibHz = 18});
    } else if (id == u"whistle6") {
        v.push_back({.start = 0, .f0 = 1800, .dur = 0.5, .trill = 0.35, .trillHz = 22, .vib = 25});
        v.push_back({.start = 0.6, .f0 = 1800, .dur = 0.7, .trill = 0.35, .trillHz = 22, .vib = 25});
    } else if (id == u"whistle7") {
        v.push_back({.start = 0, .f0 = 3000, .dur = 0.22, .trill = 0.3, .vib = 50});
        v.push_back({.start = 0.32, .f0 = 3000, .dur = 0.22, .trill = 0.3, .vib = 50});
        v.push_back({.start = 0.64, .f0 = 3000, .dur = 0.95, .trill = 0.3, .vib = 50});
    } else if (id == u"ding") {
        v.push_back({.start = 0, .f0 = 1760, .dur = 0.7, .amp = 0.55, .decay = 0.16});
    } else if (id == u"chime") {
        v.push_back({.start = 0, .f0 = 1318, .dur = 0.5, .amp = 0.5, .decay = 0.2});
        v.push_back({.start = 0.28, .f0 = 988, .dur = 0.8, .amp = 0.5, .decay = 0.28});
    } else if (id == u"bell") {
        v.push_back({.start = 0,
                     .f0 = 880,
                     .dur = 1.5,
                     .amp = 0.45,
                     .decay = 0.45,
                     .partials = P{{1, 1}, {2.76, 0.6}, {5.4, 0.35}, {8.93, 0.2}}});
    } else if (id == u"coin") {
        v.push_back({.start = 0, .f0 = 988, .dur = 0.09, .amp = 0.3, .square = true});
        v.push_back({.start = 0.08, .f0 = 1319, .dur = 0.5, .amp = 0.3, .decay = 0.12, .square = true});
    } else if (id == u"marimba") {
        const double tones[] = {523.25, 659.25, 783.99, 1046.5};
        for (int i = 0; i < 4; ++i)
            v.push_back({.start = 0.11 * i,
                         .f0 = tones[i],
                         .dur = 0.35,
                         .amp = 0.55,
                         .decay = 0.07,
                         .partials = P{{1, 1}, {4, 0.25}}});
    } else if (id == u"beep2") {
        v.push_back({.start = 0, .f0 = 1000, .dur = 0.12, .amp = 0.45});
        v.push_back({.start = 0.2, .f0 = 1000, .dur = 0.12, .amp = 0.45});
    } else if (id == u"alarm") {
        for (int i = 0; i < 4; ++i)
            v.push_back({.start = 0.17 * i, .f0 = i % 2 == 0 ? 880.0 : 660.0, .dur = 0.16, .amp = 0.4, .square = true});
    } else if (id == u"pop") {
        v.push_back({.start = 0, .f0 = 700, .dur = 0.18, .amp = 0.6, .decay = 0.05, .f1 = 260});
    } else if (id == u"horn") {
        const P p{{1, 1}, {2, 0.6}, {3, 0.5}, {4, 0.3}};
        v.push_back({.start = 0, .f0 = 233, .dur = 0.55, .amp = 0.4, .partials = p});
        v.push_back({.start = 0.6, .f0 = 311, .dur = 0.7, .amp = 0.4, .partials = p});
    } else { // "whistle1" and every id the table lacks
        v.push_back({.start = 0, .f0 = 2950, .dur = 0.28, .trill = 0.32, .vib = 60});
        v.push_back({.start = 0.38, .f0 = 2950, .dur = 0.8, .trill = 0.32, .vib = 60});
    }
    return v;
}

QByteArray Sounds::synth(const QString& id)
{
    const std::vector<Note> notes = score(id);
    double end = 0;
    for (const Note& n : notes)
        end = std::max(end, n.start + n.dur);
    const qint64 count = NumFmt::roundInt((end + 0.15) * kRate);
    std::vector<double> buf(size_t(count), 0.0);

    // The order of every operation below is part of the sound: the files are compared byte for byte.
    for (const Note& n : notes) {
        const qint64 first = NumFmt::roundInt(n.start * kRate);
        const qint64 len = NumFmt::roundInt(n.dur * kRate);
        const double f1 = n.f1.value_or(n.f0);
        double weights = 0;
        for (const auto& [ratio, weight] : n.partials)
            weights += weight;
        double phase = 0;
        for (qint64 i = 0; i < len && first + i < count; ++i) {
            const double t = double(i) / kRate;
            const double freq = n.f0 + (f1 - n.f0) * double(i) / double(len) + n.vib * std::sin(kTwoPi * n.vibHz * t);
            phase = phase + freq * kTwoPi / kRate;
            double env = std::clamp(std::min(t / 0.008, (n.dur - t) / 0.03), 0.0, 1.0);
            if (n.decay > 0)
                env *= std::exp(-t / n.decay);
            double tone = 0;
            for (const auto& [ratio, weight] : n.partials)
                tone += weight * std::sin(phase * ratio);
            tone = tone / weights;
            if (n.square && tone != 0)
                tone = std::copysign(std::pow(std::abs(tone), 0.35), tone);
            const double trem = n.trill > 0 ? 1 - n.trill + n.trill * std::sin(kTwoPi * n.trillHz * t) : 1.0;
            buf[size_t(first + i)] += tone * env * trem * n.amp;
        }
    }

    const quint32 dataSize = quint32(count * 2);
    QByteArray out;
    out.reserve(int(44 + dataSize));
    out.append("RIFF", 4);
    putLe32(out, 36 + dataSize);
    out.append("WAVEfmt ", 8);
    putLe32(out, 16);
    putLe16(out, 1);
    putLe16(out, 1);
    putLe32(out, kRate);
    putLe32(out, kRate * 2);
    putLe16(out, 2);
    putLe16(out, 16);
    out.append("data", 4);
    putLe32(out, dataSize);
    for (double v : buf)
        putLe16(out, quint16(qint16(NumFmt::roundInt(std::clamp(v, -1.0, 1.0) * 32767))));
    return out;
}

QFuture<QString> Sounds::play(const QString& requested)
{
    auto promise = std::make_shared<QPromise<QString>>();
    promise->start();
    QFuture<QString> future = promise->future();
    // Each play completes with its own outcome, whatever overlapping plays do.
    auto complete = [promise](const QString& error) {
        if (!error.isEmpty())
            SystemBeep::play();
        promise->addResult(error);
        promise->finish();
    };

    const QString id = isKnown(requested) ? requested : QStringLiteral("whistle1");
    QString path = files().value(id);
    if (path.isEmpty()) {
        QString error;
        path = writeFile(id, &error);
        if (path.isEmpty()) {
            complete(error); // not cached: the next play tries to write again
            return future;
        }
        files().insert(id, path);
    }
    SoundPlayer::current().play(path, [complete, id, path](const QString& error) {
        // A file removed behind our back (a temp cleaner) is written again at the next play.
        if (!error.isEmpty() && !QFileInfo::exists(path))
            files().remove(id);
        complete(error);
    });
    return future;
}
