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

// The holder's record in the lock file: the bus it serves on, its process.
QByteArray holderRecord(const QString &busId)
{
    return "bus=" + busId.toLatin1() + "\npid=" + QByteArray::number(qint64(::getpid())) + '\n';
}

QString busOfHolder(int fd)
{
    char buffer[256];
    const ssize_t read = ::pread(fd, buffer, sizeof buffer, 0);
    if (read <= 0)
        return {};
    for (const QByteArray &line : QByteArray(buffer, int(read)).split('\n')) {
        if (line.startsWith("bus="))
            return QString::fromLatin1(line.mid(4));
    }
    return {};
}

} // namespace

SingleInstance::SingleInstance(QDBusConnection bus, QString busName, QString profileDirectory)
    : m_bus(std::move(bus)), m_busName(std::move(busName)),
      m_profileDirectory(std::move(profileDirectory))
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
    const QDBusReply<QString> owner = bus->serviceOwner(m_busName);
    if (!owner.isValid() || owner.value().isEmpty())
        return HandOver::ownerGone;
    QDBusMessage call;
    if (request == Request::nothing) {
        // It only has to run: the bus library answers this without its event loop.
        call = QDBusMessage::createMethodCall(owner.value(), AppBusNames::objectPath(m_busName),
                                              QStringLiteral("org.freedesktop.DBus.Peer"),
                                              QStringLiteral("Ping"));
    } else {
        call = QDBusMessage::createMethodCall(owner.value(), AppBusNames::objectPath(m_busName),
                                              QLatin1String(ApplicationService::interfaceName),
                                              QStringLiteral("Activate"));
        call << platformData;
    }
    call.setAutoStartService(false);
    // No time limit of its own: a Palomet that is still starting answers once its event loop
    // runs, and one that ends instead lets this call fail at once.
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, std::numeric_limits<int>::max());
    if (reply.type() == QDBusMessage::ReplyMessage)
        return HandOver::taken;
    const QDBusReply<bool> stillThere = bus->isServiceRegistered(owner.value());
    if (stillThere.isValid() && !stillThere.value())
        return HandOver::ownerGone;
    qCWarning(lcPlatform) << "The running application did not answer:" << reply.errorName();
    return HandOver::failed;
}

QString SingleInstance::busId() const
{
    if (!m_bus.isConnected())
        return {};
    const QDBusMessage reply =
        m_bus.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                  QStringLiteral("/org/freedesktop/DBus"),
                                                  QStringLiteral("org.freedesktop.DBus"),
                                                  QStringLiteral("GetId")),
                   QDBus::Block, 5'000);
    return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0).toString()
                                                      : QString();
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
        const QString theirs = busOfHolder(fd);
        ::close(fd);
        return !ours.isEmpty() && theirs == ours ? Lock::heldByOneEnding : Lock::heldElsewhere;
    }
    // Who holds it, for a launch that finds it held.
    const QByteArray record = holderRecord(ours);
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
