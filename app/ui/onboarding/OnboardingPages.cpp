/*
 * Supplies the texts, symbols and colours of the introduction pages and decides which button they
 * show. Each call builds a fresh page from the index, and nothing is kept between calls. Push
 * availability changes only the detail text of the last page; its symbol, title and subtitle stay
 * the same.
 */
#include "OnboardingPages.h"

#include "common/Avatar.h"

namespace palomet::ui {

QColor systemGreen()
{
    return QColor(0x34, 0xC7, 0x59);
}

QColor systemOrange()
{
    return QColor(0xFF, 0x95, 0x00);
}

OnboardingPage onboardingPage(int index, bool pushAvailable)
{
    switch (index) {
    case 0:
        // The values follow the field order of OnboardingPage: symbol, colour, title, subtitle,
        // detail. The last three are all strings, so a swapped pair would still compile and show
        // in the wrong place.
        return {QStringLiteral("message.fill"), systemGreen(), QStringLiteral("Welcome to Palomet"),
                QStringLiteral("Google Messages on your computer \u2014 natively."),
                QStringLiteral("Send and receive texts, photos, and voice messages from Google "
                               "Messages through your device.")};
    case 1:
        // The accent colour is read on each call and copied into the page, so a page already
        // handed out keeps the colour it was built with.
        return {QStringLiteral("qrcode.viewfinder"), appAccentColor(),
                QStringLiteral("Pair Your Phone"),
                QStringLiteral("One QR code scan connects everything."),
                QStringLiteral("Open Google Messages, go to Device Pairing, and scan the QR code. "
                               "Your conversations sync instantly.")};
    case 2:
        return {QStringLiteral("bolt.fill"), systemOrange(),
                QStringLiteral("Full-Featured Messaging"),
                QStringLiteral("Everything you'd expect \u2014 and more."),
                QStringLiteral("Reactions, typing indicators, read receipts, group chats, media "
                               "attachments, voice messages, and link previews. All synced in "
                               "real time.")};
    default:
        // What is true on this desktop: pushes need a UnifiedPush distributor; without one,
        // notifications come from the running Palomet.
        return {QStringLiteral("lock.shield.fill"), systemGreen(),
                QStringLiteral("Private Push Notifications"),
                QStringLiteral("Your messages, your keys."),
                pushAvailable
                    ? QStringLiteral("Push notifications use end-to-end encryption with keys that "
                                     "never leave your device. They arrive through your "
                                     "desktop's UnifiedPush distributor, even while Palomet is "
                                     "closed \u2014 or just use background sync.")
                    : QStringLiteral("Palomet notifies you of new messages while it runs, also "
                                     "with its window closed. With a UnifiedPush distributor on "
                                     "this desktop, end-to-end encrypted pushes reach you even "
                                     "while it is closed.")};
    }
}

bool showsGetStarted(int currentPage, int pageCount)
{
    // With four pages, indexes 0 to 2 are below 3 and keep "Next"; index 3 gives true. An empty
    // list compares 0 with -1 and also gives true.
    return !(currentPage < pageCount - 1);
}

} // namespace palomet::ui
