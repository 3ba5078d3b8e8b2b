#pragma once

#include <QObject>
#include <QString>

// The one object the user interface sees: every device report arrives through its signals and
// every user action goes through its invokables.
class SerialController : public QObject {
    Q_OBJECT

public:
    explicit SerialController(QObject *parent = nullptr);
    ~SerialController() override;

    // --- connection, ports and recorder ---

    // --- pump operations ---

    // --- sequence files ---
    // Import (existing true): the file's non-empty lines. Export: writes `macros`, one per line,
    // and returns an empty list. A file that cannot be read or written is named in the log.
    Q_INVOKABLE QList<QString> processFile(QString url, bool existing, QList<QString> macros);

    // --- firmware update ---

    // --- log forwards ---
    Q_INVOKABLE void saveFileTo(QString url);
    Q_INVOKABLE void logMessage(QString message);

signals:
    // --- connection and monitor ---

    // --- pump operations ---

    // --- firmware update ---

    void log_received(QString log);

public slots:
    // --- connection ---

    // --- firmware update ---

private:
    // --- owned device-side objects ---
};
