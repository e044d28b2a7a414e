/*
 * Reports, on stderr, event deliveries that take over 40 ms and how much memory malloc's arenas
 * hold. The application class times events as they pass through notify(), while traceArenas()
 * works on its own, picking sizes out of the XML that malloc_info() writes.
 */
#include "LinkPreviewWindowTrace.h"

#include <QByteArray>
#include <QElapsedTimer>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>

namespace palomet::bench {

TracingApplication::TracingApplication(int &argc, char **argv)
    : QGuiApplication(argc, argv), m_on(qEnvironmentVariableIsSet("PALOMET_BENCH_TRACE"))
{}

bool TracingApplication::notify(QObject *receiver, QEvent *event)
{
    // Deliveries made from inside another one pass straight through: their time is already part of
    // the outermost, which alone is timed.
    if (!m_on || m_depth > 0)
        return QGuiApplication::notify(receiver, event);
    QElapsedTimer timer;
    timer.start();
    // Noted beforehand, since handling the event may delete the receiver.
    const QByteArray what =
        QByteArray(receiver->metaObject()->className()) + " " + receiver->objectName().toUtf8();
    const int type = int(event->type());
    ++m_depth;
    const bool handled = QGuiApplication::notify(receiver, event);
    --m_depth;
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (ms > 40)
        std::fprintf(stderr, "long turn %.0f ms: event %d to %s\n", ms, type, what.constData());
    return handled;
}

void traceArenas()
{
    char *text = nullptr;
    std::size_t length = 0;
    FILE *stream = open_memstream(&text, &length);
    malloc_info(0, stream);
    // Closing the stream makes the buffer and its length final; the buffer is then the caller's to
    // free.
    std::fclose(stream);
    const QByteArray xml(text, qsizetype(length));
    std::free(text);
    qsizetype at = 0;
    while ((at = xml.indexOf("<heap nr=\"", at)) >= 0) {
        const qsizetype end = xml.indexOf("</heap>", at);
        const QByteArray heap = xml.mid(at, end - at);
        at = end;
        const auto sizeOf = [&heap](const QByteArray &tag) {
            const qsizetype found = heap.indexOf(tag);
            if (found < 0)
                return 0.0;
            // Skips the six characters of the attribute's opening, to land on the first digit.
            const qsizetype value = heap.indexOf("size=\"", found) + 6;
            return heap.mid(value, heap.indexOf('"', value) - value).toDouble() / 1048576.0;
        };
        const double system = sizeOf("<system type=\"current\"");
        const double free = sizeOf("<total type=\"fast\"") + sizeOf("<total type=\"rest\"");
        if (system > 1)
            std::fprintf(stderr, "  arena %s: system %.1f MB, free %.1f MB\n",
                         heap.mid(10, heap.indexOf('"', 10) - 10).constData(), system, free);
    }
}

} // namespace palomet::bench
