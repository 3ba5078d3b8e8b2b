/*
 * Holds the image format and the bootloader's line coding as functions without shared state. The
 * steps pad an image, check its type tag and read its version before they send anything, then
 * encode and sum its bytes piece by piece. The worker uses the version test at the end to tell a
 * success from an error text.
 */
#include "firmwareimage.h"

namespace firmware {

QString uuEncodeLine(const QByteArray &bytes)
{
    // A length of 45 becomes "M" (0x4D), and zero becomes "`" rather than a space.
    auto character = [](int v) { return QChar(v == 0 ? 0x60 : v + 0x20); };
    QString line;
    // One length character and four for every three bytes begun: 45 bytes give 61 characters, 16
    // give 25.
    line.reserve(1 + (bytes.size() + 2) / 3 * 4);
    line.append(character(bytes.size()));
    for (int i = 0; i < bytes.size(); i += 3) {
        quint32 group = 0;
        // Bytes missing from the last group count as zero; the length character tells how many are
        // real.
        for (int k = 0; k < 3; ++k)
            group = (group << 8) | (i + k < bytes.size() ? quint8(bytes.at(i + k)) : 0u);
        for (int shift = 18; shift >= 0; shift -= 6)
            line.append(character(int((group >> shift) & 0x3F)));
    }
    return line;
}

int byteSum(const QByteArray &bytes)
{
    int sum = 0;
    // Without the cast a signed char of 0xFF would count as -1, not 255.
    for (char c : bytes)
        sum += quint8(c);
    return sum;
}

QByteArray padToBlocks(QByteArray image)
{
    // 5000 bytes leave a rest of 904, so 3192 zeros make it 8192. An empty image stays empty.
    const int rest = image.size() % blockSize;
    if (rest != 0)
        image.append(QByteArray(blockSize - rest, '\0'));
    return image;
}

QString typeTagError(const QByteArray &image, int deviceType)
{
    const QByteArray tag = image.mid(typeTagOffset, 4);
    switch (deviceType) {
    case 0:
        return tag == "KEBU" ? QString()
                             : QStringLiteral("Firmware file corrupted or incorrect (Device type requested)");
    case 1:
        return tag == "TARQ" ? QString()
                             : QStringLiteral("Firmware file corrupted or incorrect (TARQE type requested)");
    case 2:
        return tag == "TARX" ? QString()
                             : QStringLiteral("Firmware file corrupted or incorrect (TARXU type requested)");
    default:
        return tag == "KEBU" || tag == "TARQ" || tag == "TARX"
            ? QString()
            : QStringLiteral("Firmware file corrupted or incorrect (Unknown type requested)");
    }
}

QString imageVersion(const QByteArray &image)
{
    const QByteArray rest = image.mid(versionOffset);
    const int end = rest.indexOf('\0');
    return QString::fromLatin1(end < 0 ? rest : rest.left(end));
}

bool isFirmwareVersion(const QString &result, int deviceType)
{
    auto digitAt = [&result](int i) {
        return result.size() > i && result.at(i) >= QLatin1Char('0') && result.at(i) <= QLatin1Char('9');
    };
    // The digit keeps out an error text that merely begins with "L".
    const bool pump = result.startsWith(QLatin1Char('L')) && digitAt(1);
    const bool valve = digitAt(0);
    switch (deviceType) {
    case 0:
        return pump;
    case 1:
    case 2:
        return valve;
    default:
        return pump || valve;
    }
}

QByteArray resetRoutine()
{
    static const char code[] = { 0x01, 0x48, 0x02, 0x49, 0x01, 0x60, char(0xFE), char(0xE7), 0x0C, char(0xED),
        0x00, char(0xE0), 0x04, 0x00, char(0xFA), 0x05 };
    // The length is given because the code contains zero bytes, at which a plain C string would
    // end.
    return QByteArray(code, sizeof code);
}

} // namespace firmware
