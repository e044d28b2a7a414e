#include "SingleInstance.h"

#include "PlatformLog.h"
#include "PrivateFiles.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace palomet {

SingleInstance::SingleInstance(QDBusConnection bus, QString busName, QString lockDirectory)
    : m_bus(std::move(bus)), m_busName(std::move(busName)),
      m_lockDirectory(std::move(lockDirectory))
{}

SingleInstance::~SingleInstance()
{
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

QString SingleInstance::lockFilePath(const QString &lockDirectory, const QString &busName)
{
    return QDir(lockDirectory).filePath(busName + QStringLiteral(".lock"));
}

SingleInstance::Outcome SingleInstance::claim(const QVariantMap &platformData)
{
    auto service = std::make_unique<ApplicationService>(m_bus, m_busName);
    const ApplicationService::Registration registration = service->registerOnBus();
    if (registration == ApplicationService::Registration::taken) {
        if (ApplicationService::activateRunning(m_bus, m_busName, platformData))
            return Outcome::handedOver;
        m_refusal = QStringLiteral("Palomet is already running but does not answer, so it was "
                                   "not brought forward.");
        return Outcome::refused;
    }
    // Owning the name is not enough: a copy started where no bus answered (or on another bus of
    // the same user) works on the same files.
    if (!lock()) {
        if (m_refusal.isEmpty()) {
            m_refusal = QStringLiteral("Palomet is already running for this user; a second copy "
                                       "would use the same files, so this one ends.");
        }
        return Outcome::refused;
    }
    if (registration == ApplicationService::Registration::owned)
        m_service = std::move(service);
    else
        qCWarning(lcPlatform) << "No session bus: a second launch cannot bring this one forward";
    return Outcome::first;
}

bool SingleInstance::lock()
{
    const QString path = lockFilePath(m_lockDirectory, m_busName);
    try {
        PrivateFiles::makeDirectory(m_lockDirectory);
    } catch (const PrivateFileError &error) {
        m_refusal = QStringLiteral("Palomet cannot make sure it runs only once: ") +
                    QString::fromUtf8(error.what());
        return false;
    }
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        m_refusal = QStringLiteral("Palomet cannot make sure it runs only once: %1: %2")
                        .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    m_lockFd = fd;
    return true;
}

} // namespace palomet
