#pragma once

// One run of the application's window for the link-preview benchmark, in a process of its own
// (honest memory figures): 1,000 incoming texts arrive in the open conversation, the view is
// scrolled from the newest to the oldest, and the conversation is left. With `withLinks` every
// text carries a distinct link whose page (served on loopback, with a network's latency) has a
// picture of about 1 MB; without, the same texts carry none.

#include <QString>

namespace palomet::bench {

struct WindowRunFigures
{
    double peakResidentMB = 0;        // VmHWM over the whole run
    double beforeMB = 0;              // resident with the conversation open, before the arrivals
    double afterLeavingMB = 0;        // resident a while after another conversation was opened
    double afterLeavingTrimmedMB = 0; // the same once freed memory went back to the system
    int maxFetchesInFlight = 0;       // page fetches under way at once, at the metadata source
    int fetches = 0;                  // page fetches in all
    int previewsShown = 0;            // rich previews that showed while scrolling
    double maxStallMs = 0;            // longest turn of the event loop (arrivals and scrolling)
    double p99StallMs = 0;
    double arrivalMaxStallMs = 0; // the same for each phase
    double arrivalP99StallMs = 0;
    double scrollMaxStallMs = 0;
    double scrollP99StallMs = 0;
    double scrollSeconds = 0;
    double seconds = 0;

    QString toLine() const;
    static WindowRunFigures fromLine(const QString &line);
};

// The child's whole work; prints toLine() on stdout. Returns the process's exit code.
int runWindowChild(int argc, char **argv, bool withLinks, int messages);

} // namespace palomet::bench
