#pragma once

#include <QString>

#include <string>
#include <vector>

// The features this server can offer, by fully qualified identifier, with their definitions.
namespace features {

inline const std::string silaService = "org.silastandard/core/SiLAService/v1";
inline const std::string cancelController = "org.silastandard/core.commands/CancelController/v1";
inline const std::string pauseController = "org.silastandard/core.commands/PauseController/v1";
inline const std::string dosing = "com.orviklabs/pumps.syringepumps/PumpFluidDosingService/v1";
inline const std::string driveControl = "com.orviklabs/pumps.syringepumps/PumpDriveControlService/v1";
inline const std::string syringe = "com.orviklabs/pumps.syringepumps/SyringeConfigurationController/v1";
inline const std::string valve = "com.orviklabs/valves/ValvePositionController/v1";
inline const std::string deviceStatus = "com.orviklabs/devices/DeviceStatusProvider/v1";

// The features of a server for a pump (plunger and valve) or for a valve module alone.
std::vector<std::string> offered(bool pump);
// The feature definition (FDL) of a feature of this server; empty for an unknown one.
QString definition(const std::string &feature);

// Fully qualified identifiers below a feature.
inline std::string command(const std::string &feature, const std::string &id)
{
    return feature + "/Command/" + id;
}
inline std::string parameter(const std::string &feature, const std::string &commandId, const std::string &id)
{
    return command(feature, commandId) + "/Parameter/" + id;
}
inline std::string error(const std::string &feature, const std::string &id)
{
    return feature + "/DefinedExecutionError/" + id;
}

} // namespace features
