#include "app/process_mode.h"

#include <climits>

namespace {

std::optional<qint64> parseInt(const QString& text)
{
    bool ok = false;
    const qint64 v = text.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return v;
}

QString firstValue(const QStringList& args, const QString& prefix, bool* found)
{
    for (const QString& a : args) {
        if (a.startsWith(prefix)) {
            *found = true;
            return a.mid(prefix.size());
        }
    }
    *found = false;
    return {};
}

int portOf(const QString& text)
{
    const auto v = parseInt(text);
    // A value outside the int range cannot be a port; treat it as not parsing.
    if (!v || *v < INT_MIN || *v > INT_MAX)
        return 0;
    return int(*v);
}

} // namespace

ProcessMode ProcessMode::parse(const QStringList& args)
{
    ProcessMode mode;
    bool hasRadar = false, hasSettings = false, hasRelay = false, hasParent = false;
    const QString radar = firstValue(args, QLatin1String(Switch::kRadar), &hasRadar);
    const QString settings = firstValue(args, QLatin1String(Switch::kSettings), &hasSettings);
    const QString relay = firstValue(args, QLatin1String(Switch::kRelay), &hasRelay);
    const QString parent = firstValue(args, QLatin1String(Switch::kParentPid), &hasParent);

    mode.trustRoots = !(hasRelay && (hasRadar || hasSettings));

    if (hasSettings && hasRelay) {
        mode.kind = Kind::Settings;
        mode.type = settings;
        mode.relayPort = portOf(relay);
    } else if (!hasRadar || !hasRelay) {
        mode.kind = Kind::Main;
    } else {
        mode.kind = Kind::Radar;
        mode.type = radar;
        mode.relayPort = portOf(relay);
        if (hasParent)
            mode.parentPid = parseInt(parent);
    }
    return mode;
}
