/*
 * Decides which pairing card shows and whether a pairing runs, and builds the help link and the
 * styled text. The functions depend only on their arguments.
 */
#include "PairingRules.h"

namespace palomet::ui {

PairingCard pairingCardFor(const PairingState &state)
{
    // The order of the tests is the priority: an emoji wins over a QR code, and both win over the
    // waiting cards.
    if (state.gaiaPairingEmoji) {
        return PairingCard::Emoji;
    }
    if (state.pairingQRCodeURL && !state.pairingQRCodeURL->isEmpty()) {
        return PairingCard::QRCode;
    }
    if (state.isGaiaPairing) {
        return PairingCard::Connecting;
    }
    if (state.isWorking) {
        return PairingCard::Working;
    }
    return PairingCard::Steps;
}

bool isPairingInProgress(const PairingState &state)
{
    return state.pairingQRCodeURL.has_value() || state.isGaiaPairing ||
           state.gaiaPairingEmoji.has_value();
}

QUrl pairingHelpURL(const QString &supportHost)
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(supportHost, QUrl::StrictMode);
    url.setPath(QStringLiteral("/messages/answer/7611075"));
    if (supportHost.isEmpty() || !url.isValid() || url.host().isEmpty()) {
        return {};
    }
    return url;
}

QString emphasisToStyledText(const QString &text)
{
    const QString marker = QStringLiteral("**");
    QString out;
    qsizetype pos = 0;
    while (pos < text.size()) {
        const qsizetype open = text.indexOf(marker, pos);
        // In "Tap **Scan** now" the markers are at 4 and 10, so the four characters from 6 become
        // bold and the search resumes at 12.
        const qsizetype close = open < 0 ? -1 : text.indexOf(marker, open + 2);
        if (open < 0 || close < 0) {
            // A marker without a partner stays in the text as typed.
            out += text.mid(pos).toHtmlEscaped();
            break;
        }
        out += text.mid(pos, open - pos).toHtmlEscaped();
        out += QStringLiteral("<b>") + text.mid(open + 2, close - open - 2).toHtmlEscaped() +
               QStringLiteral("</b>");
        pos = close + 2;
    }
    return out;
}

} // namespace palomet::ui
