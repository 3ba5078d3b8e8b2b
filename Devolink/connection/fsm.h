#pragma once

#include <QList>

#include <atomic>

// A cyclic state machine over a fixed list of values. The firmware worker steps it while the
// user-interface thread reads it, so the current value is atomic.
class FSM {
public:
    explicit FSM(const QList<int> &states);

    int getState() const { return state.load(); }
    int getIndex() const { return index.load(); }
    QList<int> getStates() const { return states; }

    void setState(const int &value);
    void next();

private:
    std::atomic<int> index { 0 };
    std::atomic<int> state { 0 };
    const QList<int> states;
};
