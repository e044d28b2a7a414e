#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace palomet {

// The pictures of the link previews the view shows, by a short address
// (image://palomet-linkpreview/<key>) instead of the bytes themselves: a card then carries a few
// dozen characters, not a data address of hundreds of kB in the view's script heap. The bytes
// are shared with the previews in memory, so holding them costs no copy while those keep them.
// A picture is kept for as long as a card holds it: each hold is matched by a letGo when the
// card shows something else or goes, and the last letGo lets the bytes go, so that nothing
// stays here once no card shows a picture (a card made later asks the model again, which holds
// them again). Safe on any thread (the view decodes off the event loop).
namespace LinkPreviewPictures {

constexpr const char *host = "palomet-linkpreview";

// Keeps `bytes` under `key` for one more holder and returns the address that serves them; empty
// for no bytes.
QUrl hold(const QString &key, const QByteArray &bytes);
// One holder of `address` is done with it; the bytes go with the last one.
void letGo(const QUrl &address);
// The bytes held for an address of this kind; empty when it is another or they are gone.
QByteArray heldBytes(const QUrl &address);
// Lets every held picture go (the session ended); their addresses then show nothing.
void clear();
// The pictures held and their bytes together, for tests and benchmarks.
qsizetype heldCount();
qsizetype heldWeight();

} // namespace LinkPreviewPictures

} // namespace palomet
