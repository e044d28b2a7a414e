#pragma once

// Tracing aids of the link-preview window benchmark (stderr), for finding where memory and time
// go; they change nothing measured unless PALOMET_BENCH_TRACE is set.

#include <QGuiApplication>

namespace palomet::bench {

// The application of a window run: with PALOMET_BENCH_TRACE set, names each event whose handling
// held the event loop over 40 ms (its type and receiver).
class TracingApplication final : public QGuiApplication
{
public:
    TracingApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;

private:
    bool m_on;
    int m_depth = 0;
};

// What each malloc arena took from the system and what of that is free.
void traceArenas();

} // namespace palomet::bench
