// Message texts, names and colour texts come from the phone: the bubble's text rules, the
// avatar's rules and the search filter must take any of them without crashing, and the links
// they report must lie inside the text they show.
#include "common/Avatar.h"
#include "conversations/ConversationListRules.h"
#include "conversations/MessageText.h"

#include <QString>

#include <cstdint>
#include <cstdlib>

using namespace palomet::ui;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));

    const LinkifiedText linked = linkifiedText(text);
    qsizetype end = 0;
    for (const DetectedLink &link : linked.links) {
        if (link.start < end || link.length <= 0 || link.start + link.length > linked.text.size()) {
            std::abort();
        }
        const QString scheme = link.url.scheme();
        if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
            std::abort();
        }
        end = link.start + link.length;
    }
    const QString html = linkifiedRichText(text, Qt::white);
    if (!linked.links.isEmpty() && !html.contains(QLatin1String("<a href="))) {
        std::abort();
    }
    (void)firstWebURL(text);

    const QString initials = avatarInitials(text);
    if (initials.isEmpty() && text.trimmed().isEmpty()) {
        std::abort(); // a blank title shows "?"
    }
    (void)avatarColor(text, text);

    const qsizetype half = text.size() / 2;
    (void)conversationMatchesSearch(text.left(half), text, text.mid(half), text.mid(half / 2));
    return 0;
}
