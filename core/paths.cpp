#include "paths.h"

#include <QDir>

namespace quorvi {

namespace {

QString xdgDir(const char *variable, const char *fallback)
{
    const QString value = qEnvironmentVariable(variable);
    // The XDG rules say a relative value is to be ignored.
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return value + QStringLiteral("/quorvi");
    return QDir::homePath() + QLatin1Char('/') + QLatin1String(fallback) + QStringLiteral("/quorvi");
}

} // namespace

QString configDir()
{
    return xdgDir("XDG_CONFIG_HOME", ".config");
}

QString dataDir()
{
    return xdgDir("XDG_DATA_HOME", ".local/share");
}

} // namespace quorvi
