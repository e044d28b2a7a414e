#include "ReconnectPolicy.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cmath>

namespace palomet {

double reconnectDelay(int attempt, double base, double unit)
{
    const int n = std::max(attempt, 1);
    // The exponent is capped before the power is taken: 2^(n-1) for a huge n would overflow.
    const double multiplier = std::min(std::pow(2.0, double(std::min(n - 1, 6))), 64.0);
    const double delay = std::min(std::max(multiplier * base, base), 90.0);
    const double jitter = std::min(0.25 * delay, 1.2);
    return delay + jitter * std::clamp(unit, 0.0, 1.0);
}

double reconnectDelay(int attempt, double base)
{
    // generateDouble() is in [0, 1); the closed interval's upper end is a measure-zero draw.
    return reconnectDelay(attempt, base, QRandomGenerator::global()->generateDouble());
}

} // namespace palomet
