// The simulated bootloader fed any bytes, in any pieces: no crash, and its memory keeps its size.
#include "pyxsim/lpcisp.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    pyxsim::LpcIsp isp;
    const QByteArray input(reinterpret_cast<const char *>(data), int(size));
    // The first byte chooses where the input is cut, as a serial line delivers it in pieces.
    const int piece = input.isEmpty() ? 1 : 1 + (uchar(input.at(0)) % 64);
    for (int at = 0; at < input.size(); at += piece)
        isp.receive(input.mid(at, piece));
    if (isp.flash().size() != int(pyxsim::LpcIsp::flashSize))
        __builtin_trap();
    return 0;
}
