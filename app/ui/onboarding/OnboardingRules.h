#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace palomet::ui {

// What the welcome and pairing screens' QML binds to. Optional model values arrive as null or
// undefined when absent.
class OnboardingRules : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // The platform colours of the welcome and pairing screens.
    Q_PROPERTY(QColor systemGreen READ systemGreen CONSTANT)
    Q_PROPERTY(QColor systemOrange READ systemOrange CONSTANT)

public:
    explicit OnboardingRules(QObject *parent = nullptr);

    QColor systemGreen() const;
    QColor systemOrange() const;

    // {symbol, iconColor, title, subtitle, detail}
    Q_INVOKABLE QVariantMap page(int index, bool pushAvailable = false) const;
    Q_INVOKABLE bool showsGetStarted(int currentPage, int pageCount) const;

    // "emoji", "qrCode", "connecting", "working" or "steps".
    Q_INVOKABLE QString pairingCard(const QVariant &gaiaPairingEmoji,
                                    const QVariant &pairingQRCodeURL, bool isGaiaPairing,
                                    bool isWorking = false) const;
    Q_INVOKABLE bool isPairingInProgress(const QVariant &gaiaPairingEmoji,
                                         const QVariant &pairingQRCodeURL,
                                         bool isGaiaPairing) const;
    Q_INVOKABLE QUrl pairingHelpURL() const;
    Q_INVOKABLE QString styledText(const QString &textWithBoldMarks) const;
};

} // namespace palomet::ui
