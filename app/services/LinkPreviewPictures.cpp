#include "LinkPreviewPictures.h"

#include <QCache>
#include <QMutex>

#include <algorithm>

namespace palomet::LinkPreviewPictures {

namespace {

struct HeldPictures
{
    QMutex mutex;
    QCache<QString, QByteArray> bytes{budgetBytes};
};

HeldPictures &heldPictures()
{
    static HeldPictures held;
    return held;
}

} // namespace

QUrl hold(const QString &key, const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return {};
    {
        HeldPictures &held = heldPictures();
        QMutexLocker lock(&held.mutex);
        held.bytes.insert(key, new QByteArray(bytes), std::max<qsizetype>(1, bytes.size()));
    }
    QUrl address;
    address.setScheme(QStringLiteral("image"));
    address.setHost(QLatin1String(host));
    address.setPath(QLatin1Char('/') + key);
    return address;
}

QByteArray heldBytes(const QUrl &address)
{
    if (address.scheme() != QLatin1String("image") || address.host() != QLatin1String(host))
        return {};
    const QString key = address.path().mid(1);
    HeldPictures &held = heldPictures();
    QMutexLocker lock(&held.mutex);
    const QByteArray *found = held.bytes.object(key);
    return found ? *found : QByteArray();
}

void clear()
{
    HeldPictures &held = heldPictures();
    QMutexLocker lock(&held.mutex);
    held.bytes.clear();
}

} // namespace palomet::LinkPreviewPictures
