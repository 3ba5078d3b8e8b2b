#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

// Writes a whole text file for the documents (the chart's CSV). The file is replaced only once
// everything is written, so a failure leaves an earlier file as it was.
class TextFileWriter : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Empty on success, else why the file could not be written.
    Q_INVOKABLE QString write(const QUrl &url, const QString &text);
};
