#include "platform/app_paths.h"

#include <QtGlobal>

namespace AppPaths {

QString baseFolder()
{
    for (const char* var : {"APPDATA", "HOME"}) {
        QString v = qEnvironmentVariable(var);
        if (!v.isEmpty())
            return v;
    }
    return QStringLiteral(".");
}

QString join(const QString& a, const QString& b)
{
#ifdef Q_OS_WIN
    const QChar sep = u'\\';
#else
    const QChar sep = u'/';
#endif
    if (a.isEmpty())
        return b;
    if (a.endsWith(sep) || a.endsWith(u'/'))
        return a + b;
    return a + sep + b;
}

QString productFolder() { return join(baseFolder(), QString::fromLatin1(kProductFolder)); }

} // namespace AppPaths
