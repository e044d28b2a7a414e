#pragma once

#include "common/UnicodeText.h"

#include <QFont>
#include <QGlyphRun>
#include <QRawFont>
#include <QString>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <ostream>
#include <utility>

// GoogleTest prints QStrings as text.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

// The glyphs of a rich text, each paragraph shaped as the document's layout shapes it (its text
// with its formats, in `font` where they name none): all glyphs, and those of the colour emoji
// font.
inline std::pair<qsizetype, qsizetype> shapedGlyphs(const QString &html, const QFont &font = {})
{
    QTextDocument doc;
    doc.setDefaultFont(font);
    doc.setHtml(html);
    qsizetype all = 0;
    qsizetype colour = 0;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        QTextLayout layout(block.text(), doc.defaultFont());
        layout.setFormats(block.textFormats());
        layout.beginLayout();
        while (layout.createLine().isValid()) {
        }
        layout.endLayout();
        for (const QGlyphRun &run : layout.glyphRuns()) {
            all += run.glyphIndexes().size();
            if (run.rawFont().familyName() == QString::fromLatin1(palomet::ui::emojiFontFamily))
                colour += run.glyphIndexes().size();
        }
    }
    return {all, colour};
}
