#pragma once

// The contrast of every text a window shows, as WCAG measures it: the text's colour as drawn
// against what the window draws behind it, with the texts themselves left out.

#include <QColor>
#include <QList>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>

namespace palomet::test {

struct TextContrast
{
    QString text;  // the text, shortened
    QString where; // the object names above it
    QColor colour; // as drawn: its opacity and its items' applied
    // The lightest and the darkest of what is behind it (a gradient, say).
    QColor behindLight;
    QColor behindDark;
    double ratio = 0;  // the worse of the two
    double needed = 0; // 4.5, or 3 for large text (24 px, or 18.7 px bold)
    QString describe() const;
};

// Every text the window shows: visible, enabled (a disabled control's text is exempt), not
// transparent, inside the window and the clip of the items around it, and drawn (not under
// another item): measured against what is behind its glyphs where they show. A text whose colour
// is exactly that of what is behind it shows nowhere and is not measured.
// `within`: only the texts of this item (a popup's, a sheet's), the others lie under it.
QList<TextContrast> measureTexts(QQuickWindow *window, QQuickItem *within = nullptr);

// A test failure for every text below the contrast it needs; returns how many were measured.
int expectTextsRead(QQuickWindow *window, const QString &screen, QQuickItem *within = nullptr);

} // namespace palomet::test
