#pragma once
#include "core/json.h"

#include <QMap>
#include <QString>

namespace standin {

// Fault and load switches by name ("ws.silent", "http.notices", "arb.rate" ...). All are off by
// default; a value of "", "0", "false", "off" or null turns one off again.
class Switches {
public:
    // Returns false when the value turns the switch off.
    bool set(const QString& name, const QString& value);
    bool setJson(const QString& name, const Json& value);
    void clear(const QString& name) { values_.remove(name); }

    bool on(const QString& name) const { return values_.contains(name); }
    QString value(const QString& name) const { return values_.value(name); }
    double number(const QString& name, double fallback) const;
    Json toJson() const;

    static bool isOffValue(const QString& v);
    // The text form of a JSON value for a switch ("1" for true, "" for false or null).
    static QString textOf(const Json& v);

private:
    QMap<QString, QString> values_;
};

} // namespace standin
