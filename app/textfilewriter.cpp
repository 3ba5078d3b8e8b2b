/*
 * Saves text as UTF-8 through QSaveFile and registers the writer for QML.
 */
#include "textfilewriter.h"

#include <QCoreApplication>
#include <QQmlEngine>
#include <QSaveFile>

QString TextFileWriter::write(const QUrl &url, const QString &text)
{
    if (!url.isLocalFile())
        return QStringLiteral("not a local file");
    QSaveFile file(url.toLocalFile());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return file.errorString();
    const QByteArray bytes = text.toUtf8();
    // A short write skips commit(), so the destructor discards the temporary file and the target
    // stays.
    if (file.write(bytes) != bytes.size() || !file.commit())
        return file.errorString();
    return {};
}

// The program and the tests that run its documents both link this file.
static void registerTextFileWriter()
{
    qmlRegisterType<TextFileWriter>("PyxolaQuick.Files", 1, 0, "TextFileWriter");
}
// Runs inside the application object's constructor, before main() creates the engine.
Q_COREAPP_STARTUP_FUNCTION(registerTextFileWriter)
