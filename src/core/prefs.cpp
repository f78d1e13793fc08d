#include "core/prefs.h"

#include "core/clock.h"
#include "core/json.h"
#include "core/perf.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

std::optional<bool> Prefs::getBool(const QString& key) const
{
    const auto raw = readRaw(key);
    if (!raw)
        return std::nullopt;
    const QString t = raw->trimmed().toLower();
    if (t == u"true" || t == u"1")
        return true;
    if (t == u"false" || t == u"0")
        return false;
    return std::nullopt;
}

std::optional<qint64> Prefs::getInt(const QString& key) const
{
    const auto raw = readRaw(key);
    if (!raw)
        return std::nullopt;
    bool ok = false;
    const qint64 v = raw->trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

std::optional<QString> Prefs::getText(const QString& key) const { return readRaw(key); }

std::optional<QStringList> Prefs::getTextList(const QString& key) const
{
    const auto raw = readRaw(key);
    if (!raw)
        return std::nullopt;
    const auto j = JsonUtil::parse(JsonUtil::toStd(*raw));
    if (!j || !j->is_array())
        return std::nullopt;
    QStringList out;
    out.reserve(qsizetype(j->size()));
    for (const auto& e : *j)
        out.append(JsonUtil::textOfQ(e));
    return out;
}

void Prefs::setBool(const QString& key, bool v) { writeRaw(key, v ? QStringLiteral("true") : QStringLiteral("false")); }

void Prefs::setInt(const QString& key, qint64 v) { writeRaw(key, QString::number(v)); }

void Prefs::setText(const QString& key, const QString& v) { writeRaw(key, v); }

void Prefs::setTextList(const QString& key, const QStringList& v)
{
    Json arr = Json::array();
    for (const QString& s : v)
        arr.push_back(JsonUtil::toStd(s));
    writeRaw(key, JsonUtil::toQ(JsonUtil::dump(arr)));
}

namespace {

// What this program's own ini files look like: UTF-8 text whose lines are empty, comments,
// section headers or key=value entries (QSettings escapes line breaks inside values).
bool readsAsPrefs(const QByteArray& bytes)
{
    if (!JsonUtil::isValidUtf8(bytes))
        return false;
    // A byte-order mark left by an editor is no damage.
    const QByteArray text = bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes;
    for (const QByteArray& raw : text.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(';') || line.startsWith('#'))
            continue;
        for (char c : line) {
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t')
                return false;
        }
        if (line.startsWith('[') && line.endsWith(']'))
            continue;
        if (line.indexOf('=') <= 0)
            return false;
    }
    return true;
}

struct Damage {
    bool damaged = false;
    QString aside; // where the damaged file went; empty when it could not be moved
};

// A damaged file is kept for a look, under its name with the time appended.
Damage setAsideIfDamaged(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return {};
    bool damaged = info.size() > SettingsPrefs::kMaxFileBytes;
    if (!damaged) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return {}; // unreadable is not damaged; QSettings reports it
        damaged = !readsAsPrefs(f.readAll());
    }
    if (!damaged)
        return {};
    const QString stamp = QDateTime::fromMSecsSinceEpoch(Clock::nowMs()).toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = path + QStringLiteral(".damaged-") + stamp;
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = path + QStringLiteral(".damaged-") + stamp + QStringLiteral("-") + QString::number(n);
    if (!QFile::rename(path, aside)) {
        Perf::mark(QStringLiteral("偏好设置文件已损坏且无法改名，按默认设置启动：") + path);
        return {true, {}};
    }
    Perf::mark(QStringLiteral("偏好设置文件已损坏，已改名为 %1，按默认设置启动").arg(aside));
    return {true, aside};
}

} // namespace

SettingsPrefs::SettingsPrefs(const QString& iniPath)
{
    const Damage damage = setAsideIfDamaged(iniPath);
    aside_ = damage.aside;
    settings_ = std::make_unique<QSettings>(iniPath, QSettings::IniFormat);
    // A damaged file that could not be moved is not adopted either.
    if (damage.damaged && aside_.isEmpty())
        settings_->clear();
}

SettingsPrefs::~SettingsPrefs() = default;

bool SettingsPrefs::contains(const QString& key) const { return settings_->contains(key); }

void SettingsPrefs::remove(const QString& key) { settings_->remove(key); }

bool SettingsPrefs::sync()
{
    settings_->sync();
    if (settings_->status() == QSettings::NoError)
        return true;
    if (!writeFailureSaid_) {
        writeFailureSaid_ = true;
        Perf::mark(QStringLiteral("偏好设置无法写入：") + settings_->fileName());
        if (onWriteFailed)
            onWriteFailed(QStringLiteral("设置无法保存到 %1，本次的更改在退出后不会保留").arg(settings_->fileName()));
    }
    return false;
}

QString SettingsPrefs::path() const { return settings_->fileName(); }

std::optional<QString> SettingsPrefs::readRaw(const QString& key) const
{
    const QVariant v = settings_->value(key);
    if (!v.isValid())
        return std::nullopt;
    // A list written by another tool comes back as a string list; keep its items joined as text.
    if (v.typeId() == QMetaType::QStringList)
        return v.toStringList().join(u',');
    return v.toString();
}

void SettingsPrefs::writeRaw(const QString& key, const QString& text) { settings_->setValue(key, text); }

std::optional<QString> MemoryPrefs::readRaw(const QString& key) const
{
    const auto it = values_.constFind(key);
    if (it == values_.constEnd())
        return std::nullopt;
    return *it;
}
