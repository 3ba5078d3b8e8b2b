#include "conversions.h"

#include <cmath>
#include <limits>

namespace conversions {

namespace {
// 2^26 / 10^7: u per U for a reduction ratio of 1.
constexpr double uPerU = 6.7108864;
// 2^26 / 10^4: u per (microlitre per minute) for a 1 microlitre syringe and a ratio of 1.
constexpr double uPerFlow = 6710.8864;

// Out-of-range doubles cannot be converted to an integer type without undefined behaviour;
// a volume like "1e30" must still give a defined (if useless) step count for the device to
// reject.
int saturatedInt(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (value <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return int(value);
}
} // namespace

double fullStroke(quint8 mode)
{
    return mode == 1 ? 24000.0 : 3000.0;
}

int volumeToSteps(double volume, int syringe, quint8 mode)
{
    const double q = volume / syringe;
    const double steps = q * fullStroke(mode);
    // std::round rounds halves away from zero.
    return saturatedInt(std::round(steps));
}

double speedToFlowRate(int u, int syringe, double reducer)
{
    const double wholeU = std::floor((u + 0.5) / (uPerU * reducer));
    // A u that stands for a whole U gives that U's round flow rate; the general formula would
    // show e.g. 150.0547 instead of 150 for the slider's own steps. The range check keeps a zero
    // ratio or a negative speed off the undefined conversion and on the general formula.
    if (std::isfinite(wholeU) && wholeU >= 0.0 && wholeU <= double(std::numeric_limits<quint32>::max())) {
        const quint32 U = quint32(wholeU);
        if (std::round(uPerU * U * reducer) == double(u))
            return double(U) * syringe / 1000.0;
    }
    const qint64 product = qint64(u) * qint64(syringe);
    return double(product) / (reducer * uPerFlow);
}

int decimalsForSyringe(int syringe)
{
    if (syringe <= 50)
        return 4;
    if (syringe <= 500)
        return 3;
    return 2;
}

QString realVolumeText(int steps, int syringe, quint8 mode)
{
    return QString::number(double(steps) * syringe / fullStroke(mode), 'f', 3);
}

QString flowRateText(int u, int syringe, double reducer)
{
    return QString::number(speedToFlowRate(u, syringe, reducer), 'f', decimalsForSyringe(syringe));
}

double volumeFromText(const QString &text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok && std::isfinite(value) ? value : 0.0;
}

QString volumeErrorText(double volume)
{
    return QString::number(volume, 'g', 6);
}

quint8 resolutionFromPayload(const QString &payload)
{
    return quint8(payload.toInt(nullptr, 10));
}

} // namespace conversions
