#include "MessageText.h"

#include <QRegularExpression>

namespace palomet::ui {

namespace {

bool isWebScheme(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

QString decodeEntities(const QString &text)
{
    static const QRegularExpression entity(QStringLiteral("&(amp|lt|gt|quot|#39|apos);"),
                                           QRegularExpression::CaseInsensitiveOption);
    QString out;
    out.reserve(text.size());
    qsizetype pos = 0;
    auto it = entity.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(text).sliced(pos, m.capturedStart() - pos);
        const QString name = m.captured(1).toLower();
        if (name == QLatin1String("amp")) {
            out += QLatin1Char('&');
        } else if (name == QLatin1String("lt")) {
            out += QLatin1Char('<');
        } else if (name == QLatin1String("gt")) {
            out += QLatin1Char('>');
        } else if (name == QLatin1String("quot")) {
            out += QLatin1Char('"');
        } else {
            out += QLatin1Char('\'');
        }
        pos = m.capturedEnd();
    }
    out += QStringView(text).sliced(pos);
    return out;
}

QString colorText(const QColor &color)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alphaF(), 0, 'f', 3);
}

} // namespace

QString stripHTMLTags(const QString &text)
{
    static const QRegularExpression lineBreak(QStringLiteral("<br>|<br/>|<br />"),
                                              QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression tag(QStringLiteral("</?[a-zA-Z][a-zA-Z0-9]*[^>]*>"));
    QString out = text;
    out.replace(lineBreak, QStringLiteral("\n"));
    out.remove(tag);
    return decodeEntities(out);
}

LinkifiedText linkifiedText(const QString &text)
{
    LinkifiedText result{stripHTMLTags(text), {}};
    for (const DetectedLink &link : detectLinks(result.text)) {
        if (isWebScheme(link.url)) {
            result.links.append(link);
        }
    }
    return result;
}

std::optional<QUrl> firstWebURL(const std::optional<QString> &text)
{
    if (!text || text->isEmpty()) {
        return std::nullopt;
    }
    for (const DetectedLink &link : detectLinks(stripHTMLTags(*text))) {
        if (isWebScheme(link.url)) {
            return link.url;
        }
    }
    return std::nullopt;
}

QString linkifiedRichText(const QString &text, const QColor &linkColor)
{
    const LinkifiedText linked = linkifiedText(text);
    const auto escape = [](QStringView piece) {
        return piece.toString().toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    };
    QString html = QStringLiteral("<span style=\"white-space: pre-wrap\">");
    qsizetype pos = 0;
    for (const DetectedLink &link : linked.links) {
        html += escape(QStringView(linked.text).sliced(pos, link.start - pos));
        const QString href = QString::fromUtf8(link.url.toEncoded()).toHtmlEscaped();
        html += QStringLiteral("<a href=\"%1\" style=\"color: %2\">%3</a>")
                    .arg(href, colorText(linkColor),
                         escape(QStringView(linked.text).sliced(link.start, link.length)));
        pos = link.start + link.length;
    }
    html += escape(QStringView(linked.text).sliced(pos));
    html += QStringLiteral("</span>");
    return html;
}

QString linkPreviewHost(const QUrl &url)
{
    const QString host = url.host();
    return host.isEmpty() ? QStringLiteral("Link") : host;
}

} // namespace palomet::ui
