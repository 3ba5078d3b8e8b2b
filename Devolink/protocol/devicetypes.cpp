/*
 * Turns a device type into its name; values outside the three named types give "Unknown".
 */
#include "devicetypes.h"

QString deviceTypeName(int type)
{
    switch (type) {
    case Pyxola:
        return QStringLiteral("Pyxola");
    case TARQE:
        return QStringLiteral("TARQE");
    case TARXU:
        return QStringLiteral("TARXU");
    default:
        return QStringLiteral("Unknown");
    }
}
