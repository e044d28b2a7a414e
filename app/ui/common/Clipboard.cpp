/*
 * Passes plain text between QML and the application's clipboard.
 */
#include "Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace palomet::ui {

Clipboard::Clipboard(QObject *parent) : QObject(parent) {}

void Clipboard::setText(const QString &text) const
{
    auto *data = new QMimeData;
    data->setText(text);
    // The clipboard takes ownership of the data, so it is not deleted here.
    QGuiApplication::clipboard()->setMimeData(data);
}

QString Clipboard::text() const
{
    return QGuiApplication::clipboard()->text();
}

} // namespace palomet::ui
