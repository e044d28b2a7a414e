/*
 * Answers questions about distributor names, refusals and endpoints from its arguments alone,
 * without state or bus calls. distributorNames() sorts its result, so chooseDistributor(), given
 * that list and nothing stored, picks the same one whatever order the bus reported. A
 * distributor's free text is cut and flattened before it goes into a sentence for the user.
 */
#include "UnifiedPush.h"

#include <QUrl>

#include <algorithm>

namespace palomet::unifiedpush {

QString distributorDisplayName(const QString &busName)
{
    const QLatin1String prefix(distributorPrefix);
    return busName.startsWith(prefix) ? busName.mid(prefix.size()) : busName;
}

QStringList distributorNames(const QStringList &busNames)
{
    const QLatin1String prefix(distributorPrefix);
    QStringList names;
    for (const QString &name : busNames) {
        // The bare prefix is left out: its display name would be empty.
        if (name.startsWith(prefix) && name.size() > prefix.size())
            names << name;
    }
    names.sort();
    names.removeDuplicates();
    return names;
}

QString chooseDistributor(const QStringList &distributors, const QString &stored)
{
    // Any program may take a distributor's name and wait for the one in use to be away for a
    // moment: an automatic move would hand it the registration.
    if (!stored.isEmpty())
        return stored;
    return distributors.isEmpty() ? QString() : distributors.constFirst();
}

QString registrationFailureText(const QString &reason)
{
    if (reason == QLatin1String("INTERNAL_ERROR"))
        return QStringLiteral("The push distributor had an internal error.");
    if (reason == QLatin1String("NETWORK"))
        return QStringLiteral("The push distributor cannot reach its server.");
    if (reason == QLatin1String("ACTION_REQUIRED"))
        return QStringLiteral("The push distributor needs you to finish its set-up first.");
    if (reason == QLatin1String("VAPID_REQUIRED"))
        return QStringLiteral("The push distributor asks for a VAPID key, which Palomet does "
                              "not use.");
    // A distributor's own words: one short line of plain text.
    QString text;
    for (const QChar c : reason) {
        if (text.size() >= 160)
            break;
        // A space replaces each control character, so the words around it stay apart: "a",
        // newline, "b" becomes "a b".
        text += (c.category() == QChar::Other_Control || c == u'\u2028' || c == u'\u2029')
                    ? QChar(u' ')
                    : c;
    }
    text = text.simplified();
    // Also reached by a reason of nothing but blanks or control characters.
    if (text.isEmpty())
        return QStringLiteral("The push distributor refused the registration.");
    return QStringLiteral("The push distributor refused the registration: ") + text;
}

bool isAcceptableEndpoint(const QString &endpoint)
{
    // The limit counts UTF-8 bytes: 600 two-byte letters make 1200 and are refused.
    if (endpoint.isEmpty() || endpoint.toUtf8().size() > maxEndpointBytes)
        return false;
    const QUrl url(endpoint, QUrl::StrictMode);
    // "/push" parses as a valid relative URL; the host and scheme checks reject it.
    return url.isValid() && !url.host().isEmpty() &&
           (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
}

} // namespace palomet::unifiedpush
