#pragma once

#include <QMetaType>
#include <QtGlobal>

// Longest silence, in milliseconds, that one exchange waits for before and inside an answer.
enum Timeout : qint16 {
    Short = 50,
    Poll = 400,
    Long = 550,
};

Q_DECLARE_TYPEINFO(Timeout, Q_MOVABLE_TYPE);
Q_DECLARE_METATYPE(Timeout)
