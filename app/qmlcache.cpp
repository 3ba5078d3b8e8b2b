// Hands the QML engine the documents compiled at build time, by resource path, so start-up
// neither parses nor compiles them. qmlcachegen's own loader only serves resource paths that end
// in ".qml" or ".js", and the documents here are named as types, without an extension.
#include <QDir>
#include <QHash>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlprivate.h>

#define PYX_QML_UNIT(path, space)                                                                            \
    namespace QmlCacheGeneratedCode::space {                                                                 \
    extern const unsigned char qmlData[];                                                                    \
    }
#include "qmlcacheunits.h"
#undef PYX_QML_UNIT

namespace {
const QQmlPrivate::CachedQmlUnit *lookup(const QUrl &url)
{
    static const auto units = [] {
        QHash<QString, QQmlPrivate::CachedQmlUnit> byPath;
#define PYX_QML_UNIT(path, space)                                                                            \
    byPath.insert(QStringLiteral(path),                                                                      \
        { reinterpret_cast<const QV4::CompiledData::Unit *>(QmlCacheGeneratedCode::space::qmlData), nullptr, \
            nullptr });
#include "qmlcacheunits.h"
#undef PYX_QML_UNIT
        return byPath;
    }();
    if (url.scheme() != QLatin1String("qrc"))
        return nullptr;
    QString path = QDir::cleanPath(url.path());
    if (!path.startsWith(QLatin1Char('/')))
        path.prepend(QLatin1Char('/'));
    const auto unit = units.constFind(path);
    return unit == units.cend() ? nullptr : &*unit;
}

struct Registration {
    Registration()
    {
        QQmlPrivate::RegisterQmlUnitCacheHook hook;
        hook.version = 0;
        hook.lookupCachedQmlUnit = &lookup;
        QQmlPrivate::qmlregister(QQmlPrivate::QmlUnitCacheHookRegistration, &hook);
    }
    ~Registration()
    {
        QQmlPrivate::qmlunregister(QQmlPrivate::QmlUnitCacheHookRegistration, quintptr(&lookup));
    }
} registration;
} // namespace
