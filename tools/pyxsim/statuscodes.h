#pragma once

namespace pyxsim {

// Error codes carried in the low four bits of the status byte.
enum StatusCode {
    NoError = 0,
    InitializationError = 1,
    InvalidCommand = 2,
    InvalidOperand = 3,
    MissingTrailingR = 4,
    DeviceNotInitialized = 7,
    PlungerOverload = 9,
    ValveOverload = 10,
    PlungerMoveNotAllowed = 11,
    CommandOverflow = 15,
};

constexpr char readyStatus = 0x60;
constexpr char busyStatus = 0x40;

} // namespace pyxsim
