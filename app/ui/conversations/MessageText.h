#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

#include "LinkDetector.h"

// The text of a message bubble: HTML-like markup removed, web addresses made clickable, and the
// first web address for the link preview. Message text is never interpreted as markup: the only
// markup a bubble shows is the link markup made here around escaped text.
namespace palomet::ui {

// Line-break tags become line feeds, other tags are removed, then the entities &amp; &lt; &gt;
// &quot; &#39; &apos; are decoded (each once, names case-insensitive). Stripping tags before
// decoding keeps a written "&lt;b&gt;" visible as "<b>".
QString stripHTMLTags(const QString &text);

// The stripped text with its http and https addresses.
struct LinkifiedText
{
    QString text;
    QList<DetectedLink> links; // only http and https, in text order
};
LinkifiedText linkifiedText(const QString &text);

// The first http or https address of the stripped text, if any.
std::optional<QUrl> firstWebURL(const std::optional<QString> &text);

// The linkified text as Qt rich text for a bubble: every character escaped, white space and line
// breaks kept, each link an anchor in the given colour.
QString linkifiedRichText(const QString &text, const QColor &linkColor);

// The title line of a link preview card: the address's host, "Link" when it has none.
QString linkPreviewHost(const QUrl &url);

} // namespace palomet::ui
