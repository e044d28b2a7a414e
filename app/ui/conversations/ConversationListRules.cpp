/*
 * Decides which conversations a search lists, what archive action a status offers, how the preview
 * line is cut and coloured, and which connection dot is shown. The functions keep no state: each
 * result follows from the arguments. Both preview renderers start from previewLine, which bounds
 * the text first, so no later step handles more than the bounded preview. The rich text path then
 * splits that line into pieces, lays them out to find where the lines end, and builds its markup
 * from the same pieces.
 */
#include "ConversationListRules.h"

#include "MessageText.h"
#include "common/UnicodeText.h"

#include <conversations.pb.h>

#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>

namespace palomet::ui {

namespace {

QString qs(const std::string &utf8)
{
    // The length comes from the string itself, so a zero byte inside the text does not end it
    // early.
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

} // namespace

QString conversationSearchQuery(const QString &searchText)
{
    return searchText.trimmed();
}

bool conversationMatchesSearch(const QString &name, const QString &conversationID,
                               const QString &preview, const QString &searchText,
                               const QLocale &locale)
{
    const QString query = conversationSearchQuery(searchText);
    if (query.isEmpty()) {
        return true;
    }
    // The identifier is searched just when there is no name: a conversation named Anna with
    // identifier 42 is not found by 42 unless its preview contains it.
    const QString &label = name.isEmpty() ? conversationID : name;
    return localizedCaseInsensitiveContains(label, query, locale) ||
           localizedCaseInsensitiveContains(preview, query, locale);
}

bool conversationMatchesSearch(const conversations::Conversation &conversation,
                               const QString &searchText, const QLocale &locale)
{
    return conversationMatchesSearch(qs(conversation.name()), qs(conversation.conversationid()),
                                     qs(conversation.latestmessage().displaycontent()), searchText,
                                     locale);
}

std::vector<int> filterConversations(const std::vector<conversations::Conversation> &list,
                                     const QString &searchText, const QLocale &locale)
{
    std::vector<int> rows;
    rows.reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        if (conversationMatchesSearch(list[i], searchText, locale)) {
            rows.push_back(int(i));
        }
    }
    return rows;
}

ArchiveOffer archiveOfferFor(int conversationStatus)
{
    // Both archived states offer the way back; any other status, an unknown number included,
    // offers archiving.
    if (conversationStatus == conversations::ARCHIVED ||
        conversationStatus == conversations::KEEP_ARCHIVED) {
        return {QStringLiteral("Unarchive"), false};
    }
    return {QStringLiteral("Archive"), true};
}

QString boundedPreviewText(const QString &text)
{
    qsizetype end = std::min(text.size(), previewMaxCharacters);
    qsizetype lineBreak = -1;
    for (int line = 0; line < previewMaxLines; ++line) {
        lineBreak = text.indexOf(QLatin1Char('\n'), lineBreak + 1);
        if (lineBreak < 0 || lineBreak >= end) {
            break;
        }
        // The third line feed before the limit becomes the cut. In "a\nb\nc\nd" the feeds are at
        // 1, 3 and 5, so end drops from 7 to 5 and the result is "a\nb\nc" with an ellipsis. With
        // fewer feeds the character limit stands.
        if (line == previewMaxLines - 1) {
            end = lineBreak;
        }
    }
    if (end >= text.size()) {
        return text;
    }
    // Never half a character: the cut moves back to the start of the grapheme it falls in.
    const QStringList graphemes = graphemeClusters(text.left(end + 16));
    QString shown;
    for (const QString &grapheme : graphemes) {
        // The text was taken 16 characters past the cut so that a grapheme crossing it shows its
        // size. With end at 300 and 299 characters gathered, a two-character emoji would make 301
        // and is left out whole.
        if (shown.size() + grapheme.size() > end) {
            break;
        }
        shown += grapheme;
    }
    // White space before the cut goes, so the ellipsis follows the last visible character. The
    // ellipsis is not counted in the limit: a full 300 characters come back as 301.
    while (!shown.isEmpty() && shown.back().isSpace()) {
        shown.chop(1);
    }
    return shown + QChar(0x2026);
}

PreviewLine previewLine(const QString &displayContent, qint64 fromMe)
{
    PreviewLine line;
    line.text = displayContent.isEmpty() ? QStringLiteral("(no messages)")
                                         : boundedPreviewText(displayContent);
    // The prefix depends on fromMe alone, with any non-zero value counting, so it also precedes
    // the "(no messages)" text.
    if (fromMe != 0) {
        line.prefix = QStringLiteral("You: ");
    }
    return line;
}

QString previewStyledText(const QString &displayContent, qint64 fromMe, const QColor &secondary,
                          const QColor &gray)
{
    const PreviewLine line = previewLine(displayContent, fromMe);
    const auto span = [](const QString &text, const QColor &color) {
        // Escaping must come first, or the break tags added below would be escaped too. The pair
        // "\r\n" is replaced before its single characters, since it would otherwise give two
        // breaks.
        QString escaped = text.toHtmlEscaped();
        escaped.replace(QLatin1String("\r\n"), QLatin1String("<br>"));
        escaped.replace(QLatin1Char('\n'), QLatin1String("<br>"));
        escaped.replace(QLatin1Char('\r'), QLatin1String("<br>"));
        // The two-argument form of arg() fills both places in one pass, so a "%1" typed in a
        // message stays as it is.
        return QStringLiteral("<font color=\"%1\">%2</font>")
            .arg(color.name(QColor::HexArgb), escaped);
    };
    if (line.prefix.isEmpty()) {
        return span(line.text, secondary);
    }
    return span(line.prefix, secondary) + span(line.text, gray);
}

bool previewHasEmoji(const QString &displayContent)
{
    // The prefix holds no emoji, so 0 serves for either sender. An emoji beyond the cut does not
    // count, as it is not drawn.
    return containsEmoji(previewLine(displayContent, 0).text);
}

namespace {

// A piece of the preview as it is drawn: the "You: " prefix, a run of text or a run of emoji (as
// the colour font is given them).
struct PreviewPiece
{
    QString text;
    bool isEmoji = false;
    bool isPrefix = false;
};

QList<PreviewPiece> previewPieces(const PreviewLine &line)
{
    QList<PreviewPiece> pieces;
    if (!line.prefix.isEmpty())
        pieces.append({line.prefix, false, true});
    QString text = line.text;
    // Each kind of line break becomes one line feed, the one character lineEnds turns into a
    // break. From here on positions count characters of the pieces, not of the original message.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    for (const EmojiRun &run : emojiRuns(text))
        pieces.append({run.isEmoji ? emojiGlyphText(run.text) : run.text, run.isEmoji, false});
    return pieces;
}

// Where each line ends when the first `length` characters of the pieces, then `tail`, are laid
// out at `width` as the rich text draws them (emoji in the colour font, line feeds breaking).
QList<qsizetype> lineEnds(const QList<PreviewPiece> &pieces, qsizetype length, const QString &tail,
                          const QFont &font, qreal width)
{
    QString text;
    QList<QTextLayout::FormatRange> formats;
    for (const PreviewPiece &piece : pieces) {
        if (text.size() >= length)
            break;
        // The length runs across pieces: after a "You: " prefix of 5 characters, a length of 8
        // takes 3 characters of the next piece.
        const QString part = piece.text.left(length - text.size());
        if (piece.isEmoji) {
            QTextLayout::FormatRange range;
            range.start = int(text.size());
            range.length = int(part.size());
            range.format.setFontFamilies({QString::fromLatin1(emojiFontFamily)});
            formats.append(range);
        }
        text += part;
    }
    text += tail;
    // QTextLayout breaks at a line separator, not at a line feed. The swap is one character for
    // one, so the format ranges and the returned ends keep their positions.
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.setFormats(formats);
    QList<qsizetype> ends;
    layout.beginLayout();
    // createLine() returns an invalid line once the text is used up. The width has to be set
    // before the line's length is read, as it decides how much text the line takes.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        ends.append(line.textStart() + line.textLength());
    }
    layout.endLayout();
    return ends;
}

} // namespace

QString previewRichText(const QString &displayContent, qint64 fromMe, const QColor &secondary,
                        const QColor &gray, const QFont &font, qreal width, int maxLines)
{
    const PreviewLine line = previewLine(displayContent, fromMe);
    const QList<PreviewPiece> pieces = previewPieces(line);
    QString all;
    for (const PreviewPiece &piece : pieces)
        all += piece.text;

    // The longest start of the text that fits the lines with an ellipsis after it, cut between
    // two characters of the last line: found by halving, each try laying out at most the
    // bounded preview.
    qsizetype shown = all.size();
    bool cut = false;
    // A width or a maxLines of zero skips the layout and leaves the list empty, so the text is
    // shown uncut.
    const QList<qsizetype> ends = width > 0 && maxLines > 0
                                      ? lineEnds(pieces, all.size(), QString(), font, width)
                                      : QList<qsizetype>();
    if (ends.size() > maxLines) {
        cut = true;
        // The last permitted line begins where the one before it ends: ends.at(0) for two lines,
        // and the start of the text for one.
        const qsizetype lastLineStart = maxLines >= 2 ? ends.at(maxLines - 2) : 0;
        QList<qsizetype> boundaries;
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, all);
        finder.setPosition(lastLineStart);
        // toNextBoundary() returns -1 past the last boundary, which ends the loop. The first entry
        // is the line's start, so the list is never empty.
        for (qsizetype at = lastLineStart; at >= 0 && at <= ends.at(maxLines - 1);
             at = finder.toNextBoundary()) {
            boundaries.append(at);
        }
        const QString ellipsis(QChar(0x2026));
        qsizetype low = 0; // boundaries[low] always fits: at worst the ellipsis starts the line
        qsizetype high = boundaries.size() - 1;
        while (low < high) {
            // Rounding up keeps the search moving: with low 3 and high 4 the middle is 4, while
            // rounding down would give 3 again and never finish.
            const qsizetype middle = (low + high + 1) / 2;
            // The ellipsis is laid out with the text because it can itself push the last word onto
            // one line more.
            if (lineEnds(pieces, boundaries.at(middle), ellipsis, font, width).size() <= maxLines)
                low = middle;
            else
                high = middle - 1;
        }
        shown = boundaries.value(low, lastLineStart);
        while (shown > 0 && all.at(shown - 1).isSpace())
            --shown;
    }

    const bool hasPrefix = !line.prefix.isEmpty();
    const auto coloured = [](const QColor &color, const QString &html) {
        return QStringLiteral("<font color=\"%1\">%2</font>")
            .arg(color.name(QColor::HexArgb), html);
    };
    // Rich text would otherwise collapse runs of spaces and line feeds.
    QString html = QStringLiteral("<span style=\"white-space: pre-wrap\">");
    qsizetype at = 0;
    for (const PreviewPiece &piece : pieces) {
        if (at >= shown)
            break;
        const QString part = piece.text.left(shown - at);
        at += part.size();
        // The prefix is in the secondary colour; the text is gray after a prefix and secondary
        // without one, as in previewStyledText.
        QColor color = piece.isPrefix || !hasPrefix ? secondary : gray;
        // A colour glyph takes the text's opacity: the softened text colour would fade it.
        if (piece.isEmoji)
            color.setAlpha(255);
        html += coloured(color, escapedWithColourEmoji(part));
    }
    if (cut)
        html += coloured(hasPrefix ? gray : secondary, QString(QChar(0x2026)));
    html += QStringLiteral("</span>");
    return html;
}

ConnectionDot connectionDotFor(const QString &connectionStatusText)
{
    if (connectionStatusText.isEmpty()) {
        return ConnectionDot::Hidden;
    }
    // The comparison is exact, so "connected" in lower case gives the orange dot.
    return connectionStatusText == QLatin1String("Connected") ? ConnectionDot::Green
                                                              : ConnectionDot::Orange;
}

} // namespace palomet::ui
