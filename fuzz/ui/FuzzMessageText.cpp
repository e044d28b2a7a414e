// Message texts, names and colour texts come from the phone: the bubble's text rules, the
// avatar's rules and the search filter must take any of them without crashing, and the links
// they report must lie inside the text they show. Long texts are laid out only in part: the
// bubble's excerpt, the whole-text view's pieces and the row's preview stay within their
// bounds and never lose or invent text; the preview with emoji, laid out to be cut to its lines,
// stays as cheap whatever the text's length.
#include "common/Avatar.h"
#include "conversations/ConversationListRules.h"
#include "conversations/MessageText.h"

#include <QFont>
#include <QGuiApplication>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdlib>

using namespace palomet::ui;

namespace {

// Laying text out needs the fonts of a GUI application (made on first use: the corpus replay
// calls no initialiser). It lives until the process ends, as the font caches it holds do.
void ensureGuiApplication()
{
    if (QGuiApplication::instance())
        return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "fuzz_ui_message_text";
    static char *argv[] = {name, nullptr};
    static QGuiApplication *application = new QGuiApplication(argc, argv);
    (void)application;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ensureGuiApplication();
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));

    const LinkifiedText linked = linkifiedText(text);
    qsizetype end = 0;
    for (const DetectedLink &link : linked.links) {
        if (link.start < end || link.length <= 0 || link.start + link.length > linked.text.size()) {
            std::abort();
        }
        const QString scheme = link.url.scheme();
        if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
            std::abort();
        }
        end = link.start + link.length;
    }
    const QString html = linkifiedRichText(text, Qt::white);
    if (!linked.links.isEmpty() && !html.contains(QLatin1String("<a href="))) {
        std::abort();
    }
    (void)firstWebURL(text);

    const QString initials = avatarInitials(text);
    if (initials.isEmpty() && text.trimmed().isEmpty()) {
        std::abort(); // a blank title shows "?"
    }
    (void)avatarColor(text, text);

    // Small bounds taken from the input, so that short inputs are cut too.
    const qsizetype maxCharacters = 1 + qsizetype(size % 50);
    const int maxLines = 1 + int(size % 5);
    const BubbleText excerpt = bubbleText(text, maxCharacters, maxLines);
    if (excerpt.text.size() > maxCharacters) {
        std::abort();
    }
    const QString stripped = stripHTMLTags(text);
    if (!excerpt.isTruncated && excerpt.text != stripped) {
        std::abort();
    }
    (void)firstWebURLOfStripped(excerpt.text);
    (void)linkifiedRichTextOfStripped(excerpt.text, Qt::white);
    const BubbleText bounded = bubbleText(text);
    if (bounded.text.size() > bubbleTextMaxCharacters) {
        std::abort();
    }
    const qsizetype pieceCharacters = 1 + qsizetype(size % 64);
    qsizetype covered = 0;
    const QStringList pieces = textPieces(text, pieceCharacters);
    for (const QString &piece : pieces) {
        if (piece.isEmpty() || piece.size() > pieceCharacters) {
            std::abort();
        }
        covered += piece.size();
    }
    // Each cut drops at most the one line break or space it was made at.
    if (covered > stripped.size() || covered + pieces.size() < stripped.size()) {
        std::abort();
    }
    if (boundedPreviewText(text).size() > previewMaxCharacters + 1) {
        std::abort();
    }
    (void)emojiRichText(pieces.isEmpty() ? text : pieces.constFirst());
    if (previewHasEmoji(text) || size % 3 == 0) {
        QFont font;
        font.setPixelSize(13);
        const QString preview = previewRichText(text, qint64(size % 2), Qt::gray, Qt::black, font,
                                                qreal(size % 300), 1 + int(size % 3));
        if (preview.size() > 100 * previewMaxCharacters) { // markup per character, not per input
            std::abort();
        }
    }

    const qsizetype half = text.size() / 2;
    (void)conversationMatchesSearch(text.left(half), text, text.mid(half), text.mid(half / 2));
    return 0;
}
