#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace palomet {

// The pictures of the link previews the view shows, by a short address
// (image://palomet-linkpreview/<key>) instead of the bytes themselves: a card, and every card
// that hears of another's answer, then carries a few dozen characters, not a data address of
// hundreds of kB in the view's script heap. The bytes are shared with the previews in memory,
// so holding them costs no copy. The most recently held are kept up to a budget; a card made
// later asks the model again, which holds them again. Safe on any thread (the view decodes off
// the event loop).
namespace LinkPreviewPictures {

constexpr const char *host = "palomet-linkpreview";
constexpr qsizetype budgetBytes = 8 * 1024 * 1024;

// Keeps `bytes` under `key` and returns the address that serves them; empty for no bytes.
QUrl hold(const QString &key, const QByteArray &bytes);
// The bytes held for an address of this kind; empty when it is another or they are gone.
QByteArray heldBytes(const QUrl &address);
// Lets every held picture go (the session ended); their addresses then show nothing.
void clear();

} // namespace LinkPreviewPictures

} // namespace palomet
