// palomet-soak: the playground left running as a user leaves Palomet open. After pairing, the
// simulated phone sends a message a second, the long poll is dropped every minute and the window
// is hidden and shown every half minute. Every ten seconds a line reports the resident memory,
// the live network sessions and the realtime waiters; the end reports how often each message was
// shown, the reconnects against the drops, and the memory growth after the first minute.
//
// Usage (test build): xvfb-run -a palomet-soak [SECONDS, default 600]
#include "Playground.h"

#include "FakeService.h"
#include "PMLiveClient.h"
#include "async/Spawn.h"
#include "client/GMClient.h"
#include "common/SymbolIcons.h"
#include "realtime/SessionHandler.h"
#include "transport/NetworkSession.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QQuickWindow>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <utility>

using namespace palomet;

namespace {

long residentKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

long waiters(PMAppModel &model)
{
    auto live = std::dynamic_pointer_cast<PMLiveClient>(model.client());
    if (!live || !live->client() || !live->client()->sessionHandler())
        return -1;
    return long(live->client()->sessionHandler()->waiterCount());
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication application(argc, argv);
    PalometApp::configure(application);
    ui::installIconFallbacks();
    const int seconds = argc > 1 ? QByteArray(argv[1]).toInt() : 600;

    Playground playground;
    if (!playground.load())
        return 1;
    PMAppModel &model = *playground.app().model();
    const QString conversation = QStringLiteral("100");

    QElapsedTimer clock;
    int sent = 0;
    int drops = 0;
    int connects = 0;
    // The one-second tick drifts on a busy machine and can skip or repeat a second, so each
    // periodic action is due from its time on rather than at exactly that second.
    qint64 nextDropAt = 60;
    qint64 nextSampleAt = 0;
    qint64 nextHideAt = 10;
    qint64 showAt = -1;
    QElapsedTimer sinceDrop;
    double slowestReconnect = 0;
    long rssAtMinute = -1;
    long firstWaiters = -1;
    long lastWaiters = -1;
    int firstSessions = -1;
    QHash<QString, int> shownTimes;

    QObject::connect(&model, &PMAppModel::connectionStatusTextChanged, [&]() {
        if (model.connectionStatusText() != QStringLiteral("Connected"))
            return;
        ++connects;
        if (sinceDrop.isValid()) {
            const double seconds = sinceDrop.elapsed() / 1000.0;
            slowestReconnect = std::max(slowestReconnect, seconds);
            std::printf("reconnected %.2f s after the drop\n", seconds);
            sinceDrop.invalidate();
        }
    });
    // Counts the messages of the open conversation each time the list changes, by identifier:
    // a message shown twice appears twice in the list.
    const auto countShown = [&]() {
        QHash<QString, int> now;
        for (const auto &message : model.messages())
            now[QString::fromStdString(message.messageid())] += 1;
        for (auto it = now.begin(); it != now.end(); ++it)
            shownTimes[it.key()] = std::max(shownTimes.value(it.key()), it.value());
    };

    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&]() {
        if (!clock.isValid()) {
            // A first launch: "Get Started", then the QR code, which the phone scans by itself.
            if (model.screen() == PMAppModel::Screen::Welcome)
                model.requestStart(true);
            else if (model.screen() == PMAppModel::Screen::NeedsPairing &&
                     model.pairingQRCodeURLText().isEmpty())
                model.requestStartPairing();
            if (model.connectionStatusText() != QStringLiteral("Connected"))
                return;
            clock.start();
            connects = 0;
            std::printf("connected; soak of %d s begins\n", seconds);
            detach(model.selectConversation(conversation), "soak selection");
        }
        const qint64 elapsed = clock.elapsed() / 1000;
        playground.service().phone().receiveText(conversation,
                                                 QStringLiteral("soak message %1").arg(++sent));
        // No drop in the last second: the run would end before the reconnect it is there for.
        if (elapsed >= nextDropAt && elapsed < seconds) {
            playground.service().dropStreams();
            sinceDrop.start();
            ++drops;
            nextDropAt += 60;
        }
        if (QQuickWindow *window = playground.app().window()) {
            if (elapsed >= nextHideAt) {
                window->hide();
                showAt = nextHideAt + 2;
                nextHideAt += 30;
            } else if (showAt >= 0 && elapsed >= showAt) {
                window->show();
                showAt = -1;
            }
        }
        countShown();
        if (elapsed >= nextSampleAt) {
            nextSampleAt += 10;
            const long rss = residentKilobytes();
            const long w = waiters(model);
            const int sessions = NetworkSession::liveCount();
            if (rssAtMinute < 0 && elapsed >= 60)
                rssAtMinute = rss;
            if (firstWaiters < 0 && w >= 0)
                firstWaiters = w;
            if (firstSessions < 0)
                firstSessions = sessions;
            lastWaiters = w;
            std::printf("t=%llds rss=%ldkB waiters=%ld sessions=%d sent=%d shown=%lld\n",
                        static_cast<long long>(elapsed), rss, w, sessions, sent,
                        static_cast<long long>(shownTimes.size()));
            std::fflush(stdout);
        }
        if (elapsed >= seconds) {
            int twice = 0;
            for (int times : std::as_const(shownTimes))
                twice += times > 1;
            const long rss = residentKilobytes();
            std::printf("end: sent=%d shown=%lld shown-more-than-once=%d drops=%d "
                        "connects-after-start=%d slowest-reconnect=%.2fs rss-at-1min=%ldkB "
                        "rss-end=%ldkB growth=%ldkB waiters %ld -> %ld sessions %d -> %d\n",
                        sent, static_cast<long long>(shownTimes.size()), twice, drops, connects,
                        slowestReconnect, rssAtMinute, rss,
                        rssAtMinute >= 0 ? rss - rssAtMinute : -1, firstWaiters, lastWaiters,
                        firstSessions, NetworkSession::liveCount());
            std::fflush(stdout);
            application.quit();
        }
    });
    tick.start(1000);
    return application.exec();
}
