#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// What became of one operation sent to the device.
struct Reply {
    enum Outcome {
        Answered, // the device answered; `answer` holds the frame(s)
        Silent, // sent, but nothing came back within the wait
        Refused, // an argument was wrong: one display log line, nothing sent
        NoConnection, // no connection, or its port has closed: nothing sent
    };
    Outcome outcome = NoConnection;
    QByteArray answer;

    bool answered() const { return outcome == Answered; }
    // The status text of the answer ("OK", "Answer : ...", an error name); empty without one.
    QString text() const;
    // The error code of the answer's first frame (0 none); -1 when it is no whole device frame.
    int errorCode() const;
    // Answered with a device frame whose error code is 0.
    bool accepted() const { return errorCode() == 0; }

    // From what the exchange returned: no value (port closed), empty (silence) or the answer.
    static Reply of(const std::optional<QByteArray> &sent);
    static Reply refused() { return { Refused, {} }; }
};
