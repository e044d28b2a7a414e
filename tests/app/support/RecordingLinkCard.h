#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace palomet::test {

// Stands in for the view's link-preview card: the model answers a request by calling the card
// that made it; this one keeps each answer (no metadata for "unavailable").
class RecordingLinkCard : public QObject
{
    Q_OBJECT
public:
    struct Answer
    {
        QString url;
        std::optional<QVariantMap> metadata;
    };
    QList<Answer> answers;

    Q_INVOKABLE void linkMetadataReady(const QVariant &url, const QVariant &metadata)
    {
        answers.append({url.toString(), metadata.toMap()});
    }
    Q_INVOKABLE void linkMetadataUnavailable(const QVariant &url)
    {
        answers.append({url.toString(), std::nullopt});
    }
};

} // namespace palomet::test
