#pragma once
#include "core/json.h"
#include "radar/radar_filters.h"

#include <QString>
#include <QStringList>
#include <QStringView>

namespace ScanSupport {

// The market key without a trailing "_all".
inline QStringView baseMarket(QStringView mk)
{
    if (mk.endsWith(u"_all"))
        mk.chop(4);
    return mk;
}

// radarTypeAllowed with the selected types worked out once, for checks that run per quote or event.
class TypeFilter {
public:
    TypeFilter() = default;
    TypeFilter(const QString& radarType, const Json& setting)
    {
        for (const QString& t : RadarFilters::radarSelectedTypes(radarType, setting)) {
            if (t.startsWith(u"live_"))
                live.append(t.mid(5));
            else if (t.startsWith(u"pre_"))
                pre.append(t.mid(4));
        }
    }
    bool allows(QStringView marketKey, bool isLive) const
    {
        const QStringView mk = baseMarket(marketKey);
        for (const QString& t : isLive ? live : pre)
            if (t == mk)
                return true;
        return false;
    }

private:
    QStringList pre, live;
};

} // namespace ScanSupport
