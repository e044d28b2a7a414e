/*
 * Lets QML use the onboarding and pairing rules, which are plain C++ functions. Optional values
 * come in as QVariants and become std::optional, the shared functions decide, and the results go
 * back as maps, strings or URLs that QML can read. The object holds no state of its own, so calls
 * may come in any order.
 */
#include "OnboardingRules.h"

#include "OnboardingPages.h"
#include "PairingRules.h"

#include <palomet/Deployment.h>

namespace palomet::ui {

namespace {

std::optional<QString> optionalText(const QVariant &value)
{
    // Null must stay apart from empty text: toString() would turn a null into an empty string, and
    // the rules would then count the value as present.
    if (value.isNull() || !value.isValid()) {
        return std::nullopt;
    }
    return value.toString();
}

PairingState stateOf(const QVariant &emoji, const QVariant &qr, bool isGaiaPairing)
{
    return {optionalText(emoji), optionalText(qr), isGaiaPairing};
}

} // namespace

OnboardingRules::OnboardingRules(QObject *parent) : QObject(parent) {}

QColor OnboardingRules::systemGreen() const
{
    // The qualified name is needed: a bare systemGreen() would find this method again and recurse
    // without end.
    return palomet::ui::systemGreen();
}

QColor OnboardingRules::systemOrange() const
{
    return palomet::ui::systemOrange();
}

QVariantMap OnboardingRules::page(int index, bool pushAvailable) const
{
    const OnboardingPage p = onboardingPage(index, pushAvailable);
    return {{QStringLiteral("symbol"), p.symbol},
            {QStringLiteral("iconColor"), p.iconColor},
            {QStringLiteral("title"), p.title},
            {QStringLiteral("subtitle"), p.subtitle},
            {QStringLiteral("detail"), p.detail}};
}

bool OnboardingRules::showsGetStarted(int currentPage, int pageCount) const
{
    return palomet::ui::showsGetStarted(currentPage, pageCount);
}

QString OnboardingRules::pairingCard(const QVariant &gaiaPairingEmoji,
                                     const QVariant &pairingQRCodeURL, bool isGaiaPairing,
                                     bool isWorking) const
{
    PairingState state = stateOf(gaiaPairingEmoji, pairingQRCodeURL, isGaiaPairing);
    // stateOf() leaves isWorking out because isPairingInProgress() does not look at it; only the
    // choice of card does.
    state.isWorking = isWorking;
    switch (pairingCardFor(state)) {
    case PairingCard::Emoji:
        return QStringLiteral("emoji");
    case PairingCard::QRCode:
        return QStringLiteral("qrCode");
    case PairingCard::Connecting:
        return QStringLiteral("connecting");
    case PairingCard::Working:
        return QStringLiteral("working");
    // Leaves the switch for the return below, so every path yields a card name.
    case PairingCard::Steps:
        break;
    }
    return QStringLiteral("steps");
}

bool OnboardingRules::isPairingInProgress(const QVariant &gaiaPairingEmoji,
                                          const QVariant &pairingQRCodeURL,
                                          bool isGaiaPairing) const
{
    return palomet::ui::isPairingInProgress(
        stateOf(gaiaPairingEmoji, pairingQRCodeURL, isGaiaPairing));
}

QUrl OnboardingRules::pairingHelpURL() const
{
    const auto host = palomet::deployment::pairingHelpHost;
    // The size is passed along, so the conversion does not look for a terminating zero.
    return palomet::ui::pairingHelpURL(QString::fromUtf8(host.data(), qsizetype(host.size())));
}

QString OnboardingRules::styledText(const QString &textWithBoldMarks) const
{
    return emphasisToStyledText(textWithBoldMarks);
}

} // namespace palomet::ui
