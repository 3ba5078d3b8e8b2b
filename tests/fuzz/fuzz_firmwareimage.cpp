// Image files as they might arrive: the image checks never crash and the padding keeps every
// byte.
#include "firmware/firmwareimage.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray image(reinterpret_cast<const char *>(data), int(size));
    for (int type = 0; type <= 3; ++type) {
        firmware::typeTagError(image, type);
        firmware::isFirmwareVersion(QString::fromLatin1(image), type);
    }
    firmware::imageVersion(image);
    const QByteArray padded = firmware::padToBlocks(image);
    if (padded.size() % firmware::blockSize != 0 || !padded.startsWith(image))
        __builtin_trap();
    for (int at = 0; at < image.size(); at += firmware::lineSize) {
        const QByteArray line = image.mid(at, firmware::lineSize);
        firmware::uuEncodeLine(line);
        firmware::byteSum(line);
    }

    return 0;
}
