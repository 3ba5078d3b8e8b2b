#pragma once

#include "deviceadapter.h"

#include <QString>

#include <cmath>
#include <optional>

// The pump's arithmetic in the units clients use: microlitres and microlitres per minute.
// u is the device's speed unit: 6.7108864 x R of it move a thousandth of a stroke per minute.
namespace units {

constexpr double uPerStrokePerMinute = 6710.8864;

struct SpeedLimits {
    int uMin = 1;
    int uMax = 1;
    double flowMin = 0; // microlitres per minute
    double flowMax = 0;
};

inline double flowOf(double u, const DeviceSnapshot &s)
{
    return u * s.syringeVolume / (uPerStrokePerMinute * s.reductionRatio);
}

inline SpeedLimits limits(const DeviceSnapshot &s)
{
    SpeedLimits l;
    const double r = s.reductionRatio;
    l.uMin = std::max(1, int(std::floor(r)));
    l.uMax = r < 4.5 ? int(214750 * r) : int(std::llround(400 * 134.217728 * r));
    l.flowMin = flowOf(l.uMin, s);
    l.flowMax = flowOf(l.uMax, s);
    return l;
}

// The u of a flow rate, none outside the pump's range.
inline std::optional<int> speedFor(double flow, const DeviceSnapshot &s)
{
    const SpeedLimits l = limits(s);
    const long long u = std::llround(flow * uPerStrokePerMinute * s.reductionRatio / s.syringeVolume);
    if (u < l.uMin || u > l.uMax)
        return std::nullopt;
    return int(u);
}

// Plunger steps of a volume at the current resolution, rounded half away from zero.
inline long long stepsOf(double microlitres, const DeviceSnapshot &s)
{
    return std::llround(microlitres / s.syringeVolume * s.fullStroke());
}

inline double microlitresOf(long long steps, const DeviceSnapshot &s)
{
    return double(steps) * s.syringeVolume / s.fullStroke();
}

inline double moveSeconds(long long steps, int u, const DeviceSnapshot &s)
{
    return double(std::llabs(steps)) / s.fullStroke() * uPerStrokePerMinute * s.reductionRatio * 60.0
        / std::max(1, u);
}

inline QString number(double value)
{
    return QString::number(value, 'g', 6);
}

} // namespace units
