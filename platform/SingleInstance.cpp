#include "SingleInstance.h"

#include "AppBusNames.h"
#include "PlatformLog.h"
#include "PrivateFiles.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/file.h>
#include <unistd.h>

namespace palomet {

namespace {

// Each turn of a claim either ends it or follows a Palomet that ended meanwhile.
constexpr int kMostTurns = 8;
// A Palomet that has given up its name writes what is left and lets go of its profile.
constexpr int kEndingWaitMs = 30'000;
constexpr int kEndingPollMs = 20;

} // namespace

SingleInstance::SingleInstance(QDBusConnection bus, QString busName, QString profileDirectory,
                               Waits waits)
    : m_bus(std::move(bus)), m_busName(std::move(busName)),
      m_profileDirectory(std::move(profileDirectory)), m_waits(waits)
{}

SingleInstance::~SingleInstance()
{
    // The bus name goes first (with the service, if it was never taken), the lock last: a launch
    // in between finds the name free and waits for the lock (see tryLock).
    m_service.reset();
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

QString SingleInstance::lockFilePath(const QString &profileDirectory)
{
    return QDir(profileDirectory).filePath(QStringLiteral("palomet.lock"));
}

SingleInstance::Outcome SingleInstance::claim(const QVariantMap &platformData, Request request)
{
    for (int turn = 0; turn < kMostTurns; ++turn) {
        auto service = std::make_unique<ApplicationService>(m_bus, m_busName);
        const ApplicationService::Registration registration = service->registerOnBus();
        if (registration == ApplicationService::Registration::taken) {
            const HandOver handedOver = handOver(platformData, request);
            if (handedOver == HandOver::taken)
                return Outcome::handedOver;
            if (handedOver == HandOver::ownerGone)
                continue;
            if (m_refusal.isEmpty())
                m_refusal = QStringLiteral("Palomet is already running but did not take the "
                                           "request, so it was not brought forward.");
            return Outcome::refused;
        }
        // The name is ours, or there is no bus: the profile decides. Owning the name is not
        // enough, since a copy on another bus (or on none) works on the same files.
        Lock lock = tryLock();
        if (lock == Lock::heldByOneEnding && waitForLock())
            lock = Lock::held;
        switch (lock) {
        case Lock::held:
            if (registration == ApplicationService::Registration::owned)
                m_service = std::move(service);
            else
                qCWarning(lcPlatform)
                    << "No session bus: a second launch cannot bring this one forward";
            return Outcome::first;
        case Lock::heldElsewhere:
            m_refusal = QStringLiteral("Palomet is already running for this user elsewhere (in "
                                       "another session or login) with the same files in %1; a "
                                       "second copy would damage them, so this one ends.")
                            .arg(QDir::toNativeSeparators(m_profileDirectory));
            return Outcome::refused;
        case Lock::heldByOneEnding:
            m_refusal = QStringLiteral("Palomet is still ending; start it again in a moment.");
            return Outcome::refused;
        case Lock::failed:
            return Outcome::refused;
        }
    }
    m_refusal = QStringLiteral("Palomet is starting and ending too often to be brought forward.");
    return Outcome::refused;
}

SingleInstance::HandOver SingleInstance::handOver(const QVariantMap &platformData, Request request)
{
    QDBusConnectionInterface *bus = m_bus.interface();
    if (!bus)
        return HandOver::failed;
    // The process that owns the name now: if it ends before it answers, the name (and the
    // profile) are free for this launch.
    const QString owner = ApplicationOwner::ownerOf(m_bus, m_busName);
    if (owner.isEmpty())
        return HandOver::ownerGone;
    // The request may carry the desktop's tokens, and it asks the owner to act as Palomet: only
    // the Palomet that holds these files gets it.
    switch (ApplicationOwner::identify(m_bus, owner, m_profileDirectory, m_waits.owner)) {
    case ApplicationOwner::Verdict::gone:
        return HandOver::ownerGone;
    case ApplicationOwner::Verdict::stranger: {
        const qint64 pid = ApplicationOwner::processOf(m_bus, owner);
        m_refusal = QStringLiteral("Palomet's name on the session bus (%1) is held by another "
                                   "program (process %2), not by a Palomet that works on %3, so "
                                   "the request was not handed to it. End that program and start "
                                   "Palomet again.")
                        .arg(m_busName, pid > 0 ? QString::number(pid) : QStringLiteral("?"),
                             QDir::toNativeSeparators(m_profileDirectory));
        return HandOver::failed;
    }
    case ApplicationOwner::Verdict::palomet:
        break;
    }
    QDBusMessage call;
    if (request == Request::nothing) {
        // It only has to run: the bus library answers this without its event loop.
        call = QDBusMessage::createMethodCall(owner, AppBusNames::objectPath(m_busName),
                                              QStringLiteral("org.freedesktop.DBus.Peer"),
                                              QStringLiteral("Ping"));
    } else {
        call = QDBusMessage::createMethodCall(owner, AppBusNames::objectPath(m_busName),
                                              QLatin1String(ApplicationService::interfaceName),
                                              QStringLiteral("Activate"));
        call << platformData;
    }
    call.setAutoStartService(false);
    // A Palomet that is still starting answers once its event loop runs, and one that ends
    // instead lets this call fail at once. One that hangs on its way there is not waited for
    // without end.
    const QDBusMessage reply =
        m_bus.call(call, QDBus::Block,
                   int(std::min<qint64>(m_waits.answer.count(), std::numeric_limits<int>::max())));
    if (reply.type() == QDBusMessage::ReplyMessage)
        return HandOver::taken;
    const QDBusReply<bool> stillThere = bus->isServiceRegistered(owner);
    if (stillThere.isValid() && !stillThere.value())
        return HandOver::ownerGone;
    qCWarning(lcPlatform) << "The running application did not answer:" << reply.errorName();
    if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
        reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.Timeout")) {
        const qint64 pid = ApplicationOwner::processOf(m_bus, owner);
        m_refusal =
            QStringLiteral("Palomet is already running (process %1) but did not answer within %2 "
                           "seconds: it may be stuck while it starts. This launch gives up; if "
                           "Palomet does not come forward, end that process and start it again.")
                .arg(pid > 0 ? QString::number(pid) : QStringLiteral("?"))
                .arg(qRound(double(m_waits.answer.count()) / 1000.0));
    }
    return HandOver::failed;
}

QString SingleInstance::busId() const
{
    return ApplicationOwner::busIdOf(m_bus);
}

SingleInstance::Lock SingleInstance::tryLock()
{
    const QString path = lockFilePath(m_profileDirectory);
    try {
        PrivateFiles::makeDirectory(m_profileDirectory);
    } catch (const PrivateFileError &error) {
        m_refusal = QStringLiteral("Palomet cannot make sure it runs only once: ") +
                    QString::fromUtf8(error.what());
        return Lock::failed;
    }
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        m_refusal = QStringLiteral("Palomet cannot make sure it runs only once: %1: %2")
                        .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return Lock::failed;
    }
    const QString ours = busId();
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // A holder on this very bus no longer owns the name that this process took: it is
        // ending (it gives up its name before its lock). Elsewhere it runs on.
        char buffer[256];
        const ssize_t read = ::pread(fd, buffer, sizeof buffer, 0);
        ::close(fd);
        const std::optional<ProfileHolder> holder =
            ProfileHolder::fromRecord(QByteArray(buffer, int(std::max<ssize_t>(read, 0))));
        const QString theirs = holder ? holder->busId : QString();
        return !ours.isEmpty() && theirs == ours ? Lock::heldByOneEnding : Lock::heldElsewhere;
    }
    // Who holds it, for a launch that finds it held.
    const QByteArray record = ProfileHolder{ours, qint64(::getpid())}.record();
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, record.constData(), size_t(record.size()), 0) < 0)
        qCWarning(lcPlatform) << "The profile's lock file could not be written:" << path;
    m_lockFd = fd;
    return Lock::held;
}

bool SingleInstance::waitForLock()
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < kEndingWaitMs) {
        QThread::msleep(kEndingPollMs);
        switch (tryLock()) {
        case Lock::held:
            return true;
        case Lock::heldByOneEnding:
            continue;
        case Lock::heldElsewhere:
        case Lock::failed:
            return false;
        }
    }
    return false;
}

} // namespace palomet
