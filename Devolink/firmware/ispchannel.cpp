/*
 * Gathers bootloader replies on the port's thread without blocking it. An exchange or a listen
 * opens a wait, collect() adds bytes as they arrive, and a line end, the deadline or the closing
 * port ends it through finish(). At most one wait is open at a time, and each ends in one
 * replied() signal, empty if nothing came.
 */
#include "ispchannel.h"

#include "logging/logger.h"
#include "protocol/communicationmanager.h"

#include <QSerialPort>

IspChannel::IspChannel(QSerialPort *p, QObject *parent) : QObject(parent), port(p)
{
    deadline.setSingleShot(true);
    // A coarse timer may end a wait a twentieth early: 250 ms of an erase's 5 s.
    deadline.setTimerType(Qt::PreciseTimer);
    connect(&deadline, &QTimer::timeout, this, &IspChannel::finish);
    if (port) {
        connect(port, &QIODevice::readyRead, this, &IspChannel::collect);
        connect(port, &QIODevice::aboutToClose, this, [this] {
            emit lost();
            finish();
        });
    }
}

bool IspChannel::isComplete(const QByteArray &reply, const QByteArray &line)
{
    int start = 0;
    // For the line "A 0", the reply "A 0\r\n" is only the echo and stays incomplete; "A
    // 0\r\n0\r\n" is complete.
    const QByteArray echo = line + '\r';
    if (reply.startsWith(echo)) {
        start = echo.size();
        if (start < reply.size() && reply.at(start) == '\n')
            ++start;
    }
    return reply.indexOf('\n', start) >= 0;
}

void IspChannel::exchange(const QString &data, int timeoutMs, const QString &log, bool expectReply)
{
    // Ends the earlier wait first, so that its reply is still reported and not mixed with this
    // one.
    if (waiting)
        finish();
    if (!port || !port->isOpen()) {
        // Also a port closed without notice, as a replaced connection's is.
        emit lost();
        if (expectReply)
            emit replied(QByteArray());
        return;
    }
    line = data.toUtf8();
    if (holdingStrays)
        strays += port->readAll();
    if (expectReply) {
        if (holdingStrays) {
            // Kept bytes lead the reply, so a late answer shows up as a mismatch instead of
            // vanishing.
            reply = strays;
        } else {
            // Whatever is left of an earlier reply is not this one's.
            port->clear(QSerialPort::Input);
            port->readAll();
            reply.clear();
        }
        strays.clear();
        sendLog = log;
        waiting = true;
        deadline.start(timeoutMs);
    }
    port->write(line + '\r');
    // The kept bytes may already hold a whole line, and no further readyRead need come for them.
    if (waiting && isComplete(reply, line))
        finish();
}

void IspChannel::listen(int timeoutMs)
{
    if (waiting)
        finish();
    if (!port || !port->isOpen()) {
        emit lost();
        emit replied(QByteArray());
        return;
    }
    line.clear();
    reply = strays + port->readAll();
    strays.clear();
    sendLog = QStringLiteral("listen");
    waiting = true;
    deadline.start(timeoutMs);
    if (isComplete(reply, line))
        finish();
}

bool IspChannel::setBaudRate(qint32 rate)
{
    return port && port->isOpen() && port->setBaudRate(rate);
}

void IspChannel::collect()
{
    if (!port)
        return;
    if (!waiting) {
        // Between replies the port may be in the command exchange's hands, except in the write.
        if (holdingStrays)
            strays += port->readAll();
        return;
    }
    // Takes all that is there, so a reply may run past its first line end.
    reply += port->readAll();
    if (isComplete(reply, line))
        finish();
}

void IspChannel::finish()
{
    if (!waiting)
        return;
    // Cleared before replied() goes out, so that a receiver may begin a new exchange at once.
    waiting = false;
    deadline.stop();
    if (!reply.isEmpty()) {
        const QString text = CommunicationManager::answerStatusText(reply);
        if (!text.isNull())
            Logger::instance()->log(sendLog + QStringLiteral(" -> ") + text, false);
    }
    emit replied(reply);
}
