#pragma once

namespace palomet {

// The wait before reconnect attempt `attempt` (attempts below 1 count as 1), in seconds: the base
// doubled per attempt up to 64 times the base, never below the base nor above 90 s, plus a
// jitter drawn from [0, a quarter of that, at most 1.2 s].
double reconnectDelay(int attempt, double base);
// The same with the jitter's draw given: `unit` in [0, 1] picks the point of the jitter range.
double reconnectDelay(int attempt, double base, double unit);

} // namespace palomet
