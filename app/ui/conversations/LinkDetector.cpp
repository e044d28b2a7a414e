#include "LinkDetector.h"

#include <QRegularExpression>
#include <QSet>

namespace palomet::ui {

namespace {

// Top-level domains a bare host name may end in: the generic ones people write in chats; any
// two-letter name counts as a country domain.
bool isKnownTopLevelDomain(const QString &tld)
{
    static const QSet<QString> generic{
        QStringLiteral("com"),  QStringLiteral("net"),    QStringLiteral("org"),
        QStringLiteral("edu"),  QStringLiteral("gov"),    QStringLiteral("mil"),
        QStringLiteral("int"),  QStringLiteral("info"),   QStringLiteral("biz"),
        QStringLiteral("name"), QStringLiteral("pro"),    QStringLiteral("app"),
        QStringLiteral("dev"),  QStringLiteral("page"),   QStringLiteral("blog"),
        QStringLiteral("shop"), QStringLiteral("store"),  QStringLiteral("online"),
        QStringLiteral("site"), QStringLiteral("tech"),   QStringLiteral("xyz"),
        QStringLiteral("news"), QStringLiteral("media"),  QStringLiteral("cloud"),
        QStringLiteral("mobi"), QStringLiteral("museum"), QStringLiteral("travel"),
        QStringLiteral("aero"), QStringLiteral("coop"),   QStringLiteral("jobs"),
        QStringLiteral("asia"), QStringLiteral("email"),  QStringLiteral("link"),
        QStringLiteral("live"), QStringLiteral("design"), QStringLiteral("google"),
        QStringLiteral("club"), QStringLiteral("space"),  QStringLiteral("website"),
        QStringLiteral("top"),  QStringLiteral("wiki"),   QStringLiteral("social")};
    const QString lower = tld.toLower();
    if (lower.size() == 2) {
        return lower[0].isLetter() && lower[1].isLetter();
    }
    return generic.contains(lower);
}

// Where a match may end: sentence punctuation after an address belongs to the sentence, and a
// closing bracket only to an address that opened one. Bracket counts are kept up to date while
// trimming, so a long run of closers costs one pass.
qsizetype trimmedEnd(const QString &text, qsizetype start, qsizetype end)
{
    const QString openers = QStringLiteral("([{<");
    const QString closers = QStringLiteral(")]}>");
    qsizetype opened[4] = {0, 0, 0, 0};
    qsizetype closed[4] = {0, 0, 0, 0};
    for (qsizetype i = start; i < end; ++i) {
        if (const qsizetype o = openers.indexOf(text[i]); o >= 0) {
            ++opened[o];
        } else if (const qsizetype c = closers.indexOf(text[i]); c >= 0) {
            ++closed[c];
        }
    }
    while (end > start) {
        const QChar last = text[end - 1];
        if (QStringLiteral(".,;:!?'\"*").contains(last)) {
            --end;
            continue;
        }
        const qsizetype which = closers.indexOf(last);
        if (which >= 0 && opened[which] < closed[which]) {
            --closed[which];
            --end;
            continue;
        }
        break;
    }
    return end;
}

} // namespace

QList<DetectedLink> detectLinks(const QString &text)
{
    // One pass over the text: at each position the first alternative that matches wins, so a
    // host inside a mail address or after a scheme is never reported on its own.
    static const QRegularExpression pattern(
        QStringLiteral(
            // 1: an address with a scheme and "//", or a mailto address
            "(?<![\\p{L}\\p{N}+.\\-])((?:[A-Za-z][A-Za-z0-9+.\\-]{0,30}://|mailto:)[^\\s<>\"]+)"
            // 2: a mail address
            "|(?<![\\p{L}\\p{N}._%+\\-])([\\p{L}\\p{N}._%+\\-]+@(?:[\\p{L}\\p{N}\\-]+\\.)+[\\p{L}]{"
            "2,63})"
            // 3: a bare host name (optionally after "www."), with an optional port and path
            "|(?<![\\p{L}\\p{N}@._\\-/"
            ":])((?:[\\p{L}\\p{N}](?:[\\p{L}\\p{N}\\-]{0,61}[\\p{L}\\p{N}])?\\.)+"
            "([\\p{L}]{2,63})(?![\\p{L}\\p{N}\\-@])(?::\\d{1,5})?(?:[/?#][^\\s<>\"]*)?)"),
        QRegularExpression::UseUnicodePropertiesOption);

    QList<DetectedLink> links;
    auto it = pattern.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        if (m.capturedLength(2) > 0) {
            const qsizetype start = m.capturedStart(2);
            links.append({start, m.capturedLength(2),
                          QUrl(QStringLiteral("mailto:") + m.captured(2), QUrl::TolerantMode)});
            continue;
        }
        const int group = m.capturedLength(1) > 0 ? 1 : 3;
        if (group == 3 && !isKnownTopLevelDomain(m.captured(4))) {
            continue;
        }
        const qsizetype start = m.capturedStart(group);
        const qsizetype end = trimmedEnd(text, start, m.capturedEnd(group));
        const QString found = text.sliced(start, end - start);
        const QUrl url(group == 1 ? found : QStringLiteral("http://") + found, QUrl::TolerantMode);
        if (!url.isValid() ||
            (group == 1 && url.scheme() != QLatin1String("mailto") && url.host().isEmpty())) {
            continue;
        }
        links.append({start, end - start, url});
    }
    return links;
}

} // namespace palomet::ui
