#include "core/prefs.h"

#include "core/json.h"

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

SettingsPrefs::SettingsPrefs(const QString& iniPath)
    : m_s(std::make_unique<QSettings>(iniPath, QSettings::IniFormat))
{
}

SettingsPrefs::~SettingsPrefs() = default;

bool SettingsPrefs::contains(const QString& key) const { return m_s->contains(key); }

void SettingsPrefs::remove(const QString& key) { m_s->remove(key); }

bool SettingsPrefs::sync()
{
    m_s->sync();
    return m_s->status() == QSettings::NoError;
}

QString SettingsPrefs::path() const { return m_s->fileName(); }

std::optional<QString> SettingsPrefs::readRaw(const QString& key) const
{
    const QVariant v = m_s->value(key);
    if (!v.isValid())
        return std::nullopt;
    // A list written by another tool comes back as a string list; keep its items joined as text.
    if (v.typeId() == QMetaType::QStringList)
        return v.toStringList().join(u',');
    return v.toString();
}

void SettingsPrefs::writeRaw(const QString& key, const QString& text) { m_s->setValue(key, text); }

std::optional<QString> MemoryPrefs::readRaw(const QString& key) const
{
    const auto it = m_values.constFind(key);
    if (it == m_values.constEnd())
        return std::nullopt;
    return *it;
}
