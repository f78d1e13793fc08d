#include "app/server_addresses.h"

#include "core/prefs.h"

#include <QRegularExpression>

namespace ServerAddresses {

QStringList resolve(const Prefs& prefs, const QProcessEnvironment& env)
{
    auto clean = [](const QStringList& in) {
        QStringList out;
        for (const QString& a : in)
            if (!a.trimmed().isEmpty())
                out << a.trimmed();
        return out;
    };
    if (env.contains(QString::fromLatin1(kEnv)))
        return clean(env.value(QString::fromLatin1(kEnv)).split(QRegularExpression(QStringLiteral("[\\s,]+"))));
    if (auto list = prefs.getTextList(QString::fromLatin1(kPrefKey)))
        return clean(*list);
    return {QString::fromLatin1(kDefault)};
}

} // namespace ServerAddresses
