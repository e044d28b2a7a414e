// What any program on the session bus can hand the application's actions (ActivateAction's
// name and parameters), with the tickets file they are checked against in whatever state it is
// found: the call is read into a request or refused, a ticket in the file proves nothing unless
// the connector recorded it for that very call, and a ticket recorded for the call is taken once.
//
// Input: byte 0 picks the action (one of the three, or a name from the input); byte 1 the number
// of parameters (up to 4), each a type byte (0 text, 1 bytes, 2 number, else none) and a length
// byte before its content; the rest is the tickets file.
#include "ActionTickets.h"
#include "AppActionRequest.h"
#include "AppBusNames.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

using namespace palomet;

constexpr qint64 kNow = 1'700'000'000'000;

class Reader
{
public:
    Reader(const std::uint8_t *data, std::size_t size) : m_data(data), m_size(size) {}
    int byte() { return m_at < m_size ? m_data[m_at++] : -1; }
    QByteArray take(int length)
    {
        const std::size_t n =
            std::min<std::size_t>(std::size_t(std::max(length, 0)), m_size - m_at);
        QByteArray out(reinterpret_cast<const char *>(m_data + m_at), qsizetype(n));
        m_at += n;
        return out;
    }
    QByteArray rest() { return take(int(m_size - m_at)); }
    QVariant value()
    {
        switch (byte()) {
        case 0:
            return QString::fromUtf8(take(std::max(byte(), 0)));
        case 1:
            return take(std::max(byte(), 0));
        case 2:
            return qlonglong(byte());
        default:
            return QVariant();
        }
    }

private:
    const std::uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_app_actions";
    static char *argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    static QTemporaryDir dir;
    if (size < 2)
        return 0;
    Reader reader(data, size);
    static const char *actions[] = {appactions::reply, appactions::openConversation,
                                    appactions::pushReceived};
    const int pick = reader.byte();
    const int count = reader.byte() % 5;
    QString action;
    if (pick % 4 < 3)
        action = QLatin1String(actions[pick % 4]);
    QVariantList parameters;
    for (int i = 0; i < count; ++i)
        parameters << reader.value();
    if (action.isEmpty() && !parameters.isEmpty())
        action = parameters.takeFirst().toString();
    const QByteArray file = reader.rest();

    // The file as found: whatever it holds reads into well-formed tickets that write back the
    // same.
    const QList<ActionTicket> found = parseActionTickets(file);
    if (found.size() > ActionTickets::Capacity)
        std::abort();
    for (const ActionTicket &ticket : found) {
        if (ticket.value.isEmpty() || ticket.digest.size() != 64 || ticket.action.isEmpty())
            std::abort();
    }
    if (parseActionTickets(serializeActionTickets(found)) != found)
        std::abort();

    const std::optional<AppActionRequest> request =
        AppActionRequest::fromParameters(action, parameters);
    if (!request)
        return 0;
    if (request->action != action || request->ticket != parameters.constLast().toString() ||
        request->provenParameters().size() != parameters.size() - 1)
        std::abort();

    ActionTickets tickets(dir.path(), [] { return kNow; });
    QFile stored(tickets.filePath());
    if (!stored.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    stored.write(file);
    stored.close();
    // A ticket named by the caller is used up, whatever the answer.
    const bool taken = tickets.redeem(request->ticket, action, request->provenParameters());
    if (taken && tickets.redeem(request->ticket, action, request->provenParameters()))
        std::abort();
    // One the connector records for this call is taken, once.
    const QString issued = tickets.issue(action, request->provenParameters());
    if (issued.isEmpty() || !tickets.redeem(issued, action, request->provenParameters()) ||
        tickets.redeem(issued, action, request->provenParameters()))
        std::abort();
    return 0;
}
