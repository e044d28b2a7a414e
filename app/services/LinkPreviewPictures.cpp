/*
 * Keeps picture bytes in one process-wide table, counted by holder, and hands out image addresses
 * whose path is the key. hold adds a holder and builds the address; letGo and heldBytes turn an
 * address back into its key through keyOf. Every function that touches the table locks its one
 * mutex first.
 */
#include "LinkPreviewPictures.h"

#include <QHash>
#include <QMutex>

namespace palomet::LinkPreviewPictures {

namespace {

struct Held
{
    QByteArray bytes;
    int holders = 0;
};

struct HeldPictures
{
    QMutex mutex;
    QHash<QString, Held> pictures;
};

HeldPictures &heldPictures()
{
    // Built on the first call; C++ makes that first call run once even when threads race to it.
    static HeldPictures held;
    return held;
}

// The key of an address of this kind; empty for another.
QString keyOf(const QUrl &address)
{
    if (address.scheme() != QLatin1String("image") || address.host() != QLatin1String(host))
        return {};
    // Drops the slash that hold puts before the key: "/abc" gives "abc".
    return address.path().mid(1);
}

} // namespace

QUrl hold(const QString &key, const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return {};
    {
        HeldPictures &held = heldPictures();
        QMutexLocker lock(&held.mutex);
        // A new key starts here with no holders. A key already held gets the new bytes for all its
        // holders and counts one more.
        Held &picture = held.pictures[key];
        picture.bytes = bytes;
        picture.holders += 1;
    }
    QUrl address;
    address.setScheme(QStringLiteral("image"));
    address.setHost(QLatin1String(host));
    address.setPath(QLatin1Char('/') + key);
    return address;
}

void letGo(const QUrl &address)
{
    const QString key = keyOf(address);
    if (key.isEmpty())
        return;
    HeldPictures &held = heldPictures();
    QMutexLocker lock(&held.mutex);
    const auto found = held.pictures.find(key);
    // After two holds the first call goes from 2 to 1 and keeps the bytes, the second reaches 0
    // and erases them. A key no longer in the table is ignored.
    if (found != held.pictures.end() && --found->holders <= 0)
        held.pictures.erase(found);
}

QByteArray heldBytes(const QUrl &address)
{
    const QString key = keyOf(address);
    if (key.isEmpty())
        return {};
    HeldPictures &held = heldPictures();
    QMutexLocker lock(&held.mutex);
    // value gives an empty Held for an unknown key and, unlike the index operator, adds no entry.
    return held.pictures.value(key).bytes;
}

void clear()
{
    HeldPictures &held = heldPictures();
    QMutexLocker lock(&held.mutex);
    held.pictures.clear();
}

qsizetype heldCount()
{
    HeldPictures &held = heldPictures();
    QMutexLocker lock(&held.mutex);
    return held.pictures.size();
}

qsizetype heldWeight()
{
    HeldPictures &held = heldPictures();
    QMutexLocker lock(&held.mutex);
    qsizetype weight = 0;
    for (const Held &picture : std::as_const(held.pictures))
        weight += picture.bytes.size();
    return weight;
}

} // namespace palomet::LinkPreviewPictures
