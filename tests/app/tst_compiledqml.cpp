#include "startup.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

// The interface's documents and scripts come compiled with the program (PYX_QML_COMPILE): the
// engine takes them as they are, so it neither parses them nor keeps a disk cache of them. The
// engine names a cache file after the SHA-1 of the source's path and the source's suffix plus "c";
// a build without compilation caches every one of them, which shows the names are the right ones.
class tst_CompiledQml : public QObject {
    Q_OBJECT

    // Resource paths of the documents and scripts qml.qrc lists, as the program serves them.
    static QStringList compilable()
    {
        QFile qrc(PYX_SOURCE_DIR "/app/qml.qrc");
        if (!qrc.open(QIODevice::ReadOnly))
            return {};
        const QString text = QString::fromUtf8(qrc.readAll());
        const QRegularExpression entry("<file(?:\\s+alias=\"([^\"]*)\")?\\s*>([^<]+)</file>");
        QStringList paths;
        for (auto match = entry.globalMatch(text); match.hasNext();) {
            const auto m = match.next();
            const QString file = m.captured(2).trimmed();
            if (file.endsWith(".qml") || file.endsWith(".js") || file.endsWith(".mjs"))
                paths << (m.captured(1).isEmpty() ? file : m.captured(1));
        }
        return paths;
    }

    static QString cacheFileOf(const QString &resourcePath)
    {
        const QString source = ":/" + resourcePath;
        const QString hash = QCryptographicHash::hash(source.toUtf8(), QCryptographicHash::Sha1).toHex();
        return hash + '.' + QFileInfo(source + 'c').completeSuffix();
    }

private slots:
    void documentsAreTakenCompiled()
    {
        const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + "/qmlcache";
        QDir(cache).removeRecursively();
        const QStringList paths = compilable();
        QVERIFY(paths.contains("PyxolaQuick"));
        QVERIFY(paths.contains("StartupPages/AutoDetectionPage"));

        QQmlApplicationEngine engine;
        engine.addImportPath(PYX_BIN_DIR);
        for (const QString &path : paths) {
            QQmlComponent component(&engine);
            // A script is loaded through a document that imports it.
            if (path.endsWith(".js") || path.endsWith(".mjs"))
                component.setData(
                    "import QtQml 2.15\nimport \"qrc:/" + path.toUtf8() + "\" as S\nQtObject {}",
                    QUrl("qrc:/probe.qml"));
            else
                component.loadUrl(QUrl("qrc:/" + path));
            QVERIFY2(component.isReady(), qPrintable(path + ": " + component.errorString()));
        }

        // The engine does cache what it parses: the style's own documents are there.
        QVERIFY(!QDir(cache).entryList(QDir::Files).isEmpty());
#ifdef PYX_QML_COMPILED
        const bool compiled = true;
#else
        const bool compiled = false;
#endif
        for (const QString &path : paths)
            QVERIFY2(QFile::exists(cache + '/' + cacheFileOf(path)) == !compiled, qPrintable(path));
    }
};

int main(int argc, char *argv[])
{
    startup::setDefaultLocale();
    QApplication app(argc, argv);
    startup::configureApplication();
    tst_CompiledQml test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_compiledqml.moc"
