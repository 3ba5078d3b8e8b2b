#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// Watches the exchanges of an update's write loop, which the steps themselves never examine,
// and reports the first line the bootloader refused, so that the worker stops instead of
// announcing an image it did not write.
class WriteJudge : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    bool hasRejected() const { return rejectedOnce; }

public slots:
    // Every exchange of the update, in the order they ran, with the raw answer.
    void observe(const QString &data, const QByteArray &answer);

signals:
    void rejected();

private:
    bool writing = false;
    bool rejectedOnce = false;
};
