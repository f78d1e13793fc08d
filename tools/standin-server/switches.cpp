#include "switches.h"

namespace standin {

bool Switches::isOffValue(const QString& v)
{
    const QString t = v.trimmed().toLower();
    return t.isEmpty() || t == QLatin1String("0") || t == QLatin1String("false") || t == QLatin1String("off");
}

QString Switches::textOf(const Json& v)
{
    if (v.is_null())
        return {};
    if (v.is_boolean())
        return v.get<bool>() ? QStringLiteral("1") : QString();
    if (v.is_string())
        return QString::fromStdString(v.get<std::string>());
    return QString::fromStdString(v.dump());
}

bool Switches::set(const QString& name, const QString& value)
{
    if (isOffValue(value)) {
        values_.remove(name);
        return false;
    }
    values_.insert(name, value.trimmed());
    return true;
}

bool Switches::setJson(const QString& name, const Json& value) { return set(name, textOf(value)); }

double Switches::number(const QString& name, double fallback) const
{
    if (!values_.contains(name))
        return fallback;
    bool ok = false;
    const double d = values_.value(name).toDouble(&ok);
    return ok ? d : fallback;
}

Json Switches::toJson() const
{
    Json j = Json::object();
    for (auto it = values_.cbegin(); it != values_.cend(); ++it)
        j[it.key().toStdString()] = it.value().toStdString();
    return j;
}

} // namespace standin
