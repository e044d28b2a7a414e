/*
 * Asks glibc, after a delay, to return free heap memory to the system; elsewhere it does nothing.
 */
#include "FreedMemory.h"

#include <QTimer>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace palomet::FreedMemory {

void releaseLater(QObject *context, std::chrono::milliseconds delay)
{
#ifdef __GLIBC__
    QTimer::singleShot(delay, context, []() { malloc_trim(0); });
#else
    Q_UNUSED(context);
    Q_UNUSED(delay);
#endif
}

} // namespace palomet::FreedMemory
