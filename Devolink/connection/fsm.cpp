#include "fsm.h"

#include <QtGlobal>

// Every state list and every requested state is fixed in the code, so a violation is a
// programming error; the check stays in release builds and stops the program with its text.
#define FSM_REQUIRE(cond) ((cond) ? static_cast<void>(0) : qt_assert(#cond, __FILE__, __LINE__))

FSM::FSM(const QList<int> &states) : states(states)
{
    FSM_REQUIRE(!(states.isEmpty()));
    state = states.first();
}

void FSM::setState(const int &value)
{
    FSM_REQUIRE(states.contains(value));
    const int position = states.lastIndexOf(value);
    index = position;
    state = value;
}

void FSM::next()
{
    int position = index + 1;
    if (position == states.size())
        position = 0;
    index = position;
    state = states.at(position);
}
