// The simulator's line handling and command-string parser: any line, at any time, must give an
// answer frame or silence and leave a device that still answers a status query.
#include "pyxsim/device.h"
#include "pyxsim/sequence.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), int(size));
    pyxsim::parseSequence(input);

    pyxsim::Options options;
    options.homed = !input.isEmpty() && (input.at(0) & 1);
    pyxsim::Device device(options);
    qint64 now = 0;
    for (const QByteArray &line : input.split('\r')) {
        device.handleLine(line, now);
        // Time passes between lines, sometimes past the end of what runs.
        const qint64 next = device.nextEventMs();
        now += (next > now && (line.size() & 1)) ? next - now : 7;
        device.advance(now);
    }
    const QByteArray status = device.handleLine("/_Q", now);
    if (!status.isEmpty() && !status.endsWith("\x03\r\n"))
        __builtin_trap();
    return 0;
}
