/*
 * Keeps the fake service's requests in arrival order and answers questions about them by filtering
 * that one list. Entries are appended whole and then announced through the logged signal, so a
 * listener already finds the new entry in the list. Queries return copies.
 */
#include "RequestLog.h"

namespace palomet::fakes {

QByteArray LoggedRequest::header(QByteArrayView name) const
{
    // Names match without regard to case and the first match wins. A missing field and one sent
    // empty both give an empty array.
    for (const auto &h : headers) {
        if (QByteArrayView(h.first).compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

QString LoggedRequest::summary() const
{
    QString s = QStringLiteral("#%1 %2 %3 %4 -> %5")
                    .arg(sequence)
                    .arg(QString::fromLatin1(endpointName(endpoint)))
                    .arg(QString::fromLatin1(method))
                    .arg(QString::fromLatin1(path))
                    .arg(status);
    if (action)
        s +=
            QStringLiteral(" action=%1").arg(QString::fromStdString(rpc::ActionType_Name(*action)));
    if (!phoneNote.isEmpty())
        s += QStringLiteral(" phone: ") + phoneNote;
    if (!rejection.isEmpty())
        s += QStringLiteral(" rejected: ") + rejection;
    return s;
}

void RequestLog::append(LoggedRequest entry)
{
    m_entries.append(entry);
    Q_EMIT logged(m_entries.constLast());
}

QList<LoggedRequest> RequestLog::to(Endpoint endpoint) const
{
    QList<LoggedRequest> out;
    for (const auto &e : m_entries) {
        // Endpoint::Any works as a wildcard here, which gives count() its total by default.
        if (endpoint == Endpoint::Any || e.endpoint == endpoint)
            out.append(e);
    }
    return out;
}

QList<LoggedRequest> RequestLog::rejected() const
{
    QList<LoggedRequest> out;
    for (const auto &e : m_entries) {
        if (!e.rejection.isEmpty())
            out.append(e);
    }
    return out;
}

int RequestLog::count(Endpoint endpoint) const
{
    return int(to(endpoint).size());
}

} // namespace palomet::fakes
