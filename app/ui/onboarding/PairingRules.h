#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// Rules of the pairing screen: which card it shows and whether a pairing is in progress, from the
// model's published pairing state, and the help page's address.
namespace palomet::ui {

// The pairing state the screen reads from the model.
struct PairingState
{
    std::optional<QString> gaiaPairingEmoji;
    std::optional<QString> pairingQRCodeURL;
    bool isGaiaPairing = false;
    // The model works on a pairing with nothing for the user to do or choose meanwhile: a QR
    // code is being requested, or the paired phone's session is being saved and connected. (The
    // model's screen is "pairing" and no error is shown.)
    bool isWorking = false;
};

enum class PairingCard { Emoji, QRCode, Connecting, Working, Steps };

// The first card whose condition holds: an emoji (set, even empty), a QR link (set and not
// empty), a running Google-account pairing, other work on a pairing (a spinner: the ways to
// start a pairing would only start it again), else the numbered steps.
PairingCard pairingCardFor(const PairingState &state);

// Whether the "Cancel" button shows: a QR link is set (an empty one counts), a Google-account
// pairing runs, or an emoji is set.
bool isPairingInProgress(const PairingState &state);

// The pairing help article on the given support host; an invalid URL when no address can be
// formed from the host.
QUrl pairingHelpURL(const QString &supportHost);

// A localisable text whose double asterisks mark bold words, as Qt's styled text: the words
// between a pair of "**" in <b>, every other character escaped. An unpaired "**" stays as it is.
QString emphasisToStyledText(const QString &text);

} // namespace palomet::ui
