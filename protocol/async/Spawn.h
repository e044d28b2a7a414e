#pragma once

#include <QCoro/QCoroTask>
#include <QLoggingCategory>

#include <functional>

namespace palomet {

// Log category of the task helpers (background tasks that fail).
Q_DECLARE_LOGGING_CATEGORY(lcAsync)

// Lets a started task run on its own. An error it ends with is logged by kind and dropped, so a
// detached task can never fail silently in a way that matters to a caller (nobody awaits it).
void detach(QCoro::Task<> task, const char *purpose);

// Starts a task from the event loop, after the current step has finished: the starter never runs
// inline in the code that asks for it. Otherwise as detach().
void startSoon(std::function<QCoro::Task<>()> starter, const char *purpose);

} // namespace palomet
