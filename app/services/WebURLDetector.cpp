/*
 * Scans the text once from left to right. At an address prefix that starts a word it takes
 * everything up to a character that ends an address, trims the tail and keeps the result only if
 * QUrl finds a usable web host in it. The scan then goes on behind the whole run, kept or not, so
 * an address inside another one is not reported separately.
 */
#include "WebURLDetector.h"

namespace palomet {

namespace {

// In UTF-16 units. A longer run is cut here and scanning resumes at the cut.
constexpr qsizetype MaxURLLength = 4096;

// The ideographic space, comma and full stop and the fullwidth comma are included because Chinese
// and Japanese text can follow an address without a space.
bool endsAddress(QChar c)
{
    return c.isSpace() || c == u'<' || c == u'>' || c == u'"' || c == u'`' || c == u'{' ||
           c == u'}' || c == u'|' || c == u'\\' || c == u'^' ||
           c.category() == QChar::Other_Control || c == u'\u3000' || c == u'\u3001' ||
           c == u'\u3002' || c == u'\uff0c';
}

bool startsWord(const QString &text, qsizetype at)
{
    return at == 0 || !(text.at(at - 1).isLetterOrNumber() || text.at(at - 1) == u'.' ||
                        text.at(at - 1) == u'@' || text.at(at - 1) == u'/');
}

// Drops what a writer puts after an address: sentence punctuation, quotes, and closing
// brackets that the address did not open.
QString trimTail(QString candidate)
{
    while (!candidate.isEmpty()) {
        const QChar last = candidate.back();
        if (QStringView(u".,;:!?'*").contains(last) || last == u'\u2019' || last == u'\u201d') {
            candidate.chop(1);
            continue;
        }
        const auto unbalanced = [&](QChar open, QChar close) {
            return last == close && candidate.count(open) < candidate.count(close);
        };
        if (unbalanced(u'(', u')') || unbalanced(u'[', u']')) {
            candidate.chop(1);
            continue;
        }
        break;
    }
    return candidate;
}

} // namespace

QList<QUrl> extractWebURLs(const QString &text)
{
    QList<QUrl> urls;
    qsizetype i = 0;
    while (i < text.size()) {
        qsizetype start = -1;
        bool assumeHttp = false;
        const QStringView rest = QStringView(text).mid(i);
        if ((rest.startsWith(u"http://", Qt::CaseInsensitive) ||
             rest.startsWith(u"https://", Qt::CaseInsensitive)) &&
            startsWord(text, i)) {
            start = i;
        } else if (rest.startsWith(u"www.", Qt::CaseInsensitive) && startsWord(text, i)) {
            start = i;
            assumeHttp = true;
        }
        if (start < 0) {
            ++i;
            continue;
        }
        qsizetype end = start;
        while (end < text.size() && !endsAddress(text.at(end)) && end - start < MaxURLLength)
            ++end;
        const QString candidate = trimTail(text.mid(start, end - start));
        // Moves past the untrimmed run; no prefix character ends an address, so the loop always
        // advances.
        i = end;
        QUrl url(assumeHttp ? QStringLiteral("http://") + candidate : candidate,
                 QUrl::TolerantMode);
        const QString scheme = url.scheme().toLower();
        if (!url.isValid() || url.host().isEmpty() || !url.host().contains(u'.') ||
            (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
            continue;
        urls.append(url);
    }
    return urls;
}

} // namespace palomet
