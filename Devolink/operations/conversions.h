#pragma once

#include <QString>
#include <QtGlobal>

// Unit conversions between what the user types (microlitres, microlitres per minute) and what the
// pump understands (plunger steps, u speed). Pure functions: the plunger operations build their
// commands and log texts from them, so the order of the arithmetic decides the last digit shown.
namespace conversions {

// Plunger steps of one full stroke: 3000 in normal resolution (mode 0), 24000 in fine (mode 1).
double fullStroke(quint8 mode);

// Steps that move `volume` microlitres with a syringe of `syringe` microlitres.
int volumeToSteps(double volume, int syringe, quint8 mode);

// Flow rate in microlitres per minute of the u speed `u`, for reduction ratio `reducer`.
double speedToFlowRate(int u, int syringe, double reducer);

// Decimals of a flow-rate text: small syringes need more of them to show a change.
int decimalsForSyringe(int syringe);

// The volume that `steps` really move, as logged: fixed notation, 3 decimals.
QString realVolumeText(int steps, int syringe, quint8 mode);

// A flow rate as logged: fixed notation with decimalsForSyringe(syringe) decimals.
QString flowRateText(int u, int syringe, double reducer);

// A user's volume text read as a number; anything that is not a finite number reads as 0.
double volumeFromText(const QString &text);

// A volume as written in argument error lines: general notation, 6 significant digits.
QString volumeErrorText(double volume);

// The resolution mode carried by the payload of a "?28" answer; unreadable text gives mode 0.
quint8 resolutionFromPayload(const QString &payload);

} // namespace conversions
