#include "ConversationListRules.h"

#include "common/UnicodeText.h"

#include <conversations.pb.h>

#include <algorithm>

namespace palomet::ui {

namespace {

QString qs(const std::string &utf8)
{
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
        if (shown.size() + grapheme.size() > end) {
            break;
        }
        shown += grapheme;
    }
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
        QString escaped = text.toHtmlEscaped();
        escaped.replace(QLatin1String("\r\n"), QLatin1String("<br>"));
        escaped.replace(QLatin1Char('\n'), QLatin1String("<br>"));
        escaped.replace(QLatin1Char('\r'), QLatin1String("<br>"));
        return QStringLiteral("<font color=\"%1\">%2</font>")
            .arg(color.name(QColor::HexArgb), escaped);
    };
    if (line.prefix.isEmpty()) {
        return span(line.text, secondary);
    }
    return span(line.prefix, secondary) + span(line.text, gray);
}

ConnectionDot connectionDotFor(const QString &connectionStatusText)
{
    if (connectionStatusText.isEmpty()) {
        return ConnectionDot::Hidden;
    }
    return connectionStatusText == QLatin1String("Connected") ? ConnectionDot::Green
                                                              : ConnectionDot::Orange;
}

} // namespace palomet::ui
