/*
 * Maps a simulated model to its display name and to the firmware version and configuration
 * reported when the options leave those empty.
 */
#include "pyxsim/options.h"

namespace pyxsim {

QString modelName(Model model)
{
    switch (model) {
    case Model::Pyxola:
        return QStringLiteral("Pyxola");
    case Model::Tarqe:
        return QStringLiteral("TARQE");
    case Model::Tarxu:
        return QStringLiteral("TARXU");
    }
    // Reached only for a value outside the enumerators, such as a cast integer; the caller then
    // gets a null string.
    return {};
}

QString defaultFirmwareVersion(Model model)
{
    switch (model) {
    case Model::Pyxola:
        return QStringLiteral("L1.0.80.g3f2a");
    case Model::Tarqe:
        return QStringLiteral("0.3.20.g7c1d");
    case Model::Tarxu:
        return QStringLiteral("0.3.18.g5e0f");
    }
    return {};
}

QString defaultConfiguration(Model model)
{
    switch (model) {
    case Model::Pyxola:
        return QStringLiteral("PYXOLA_STD");
    case Model::Tarqe:
        return QStringLiteral("TARQE_06");
    case Model::Tarxu:
        return QStringLiteral("TARXU_12");
    }
    return {};
}

} // namespace pyxsim
