#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace palomet::ui {

// The desktop clipboard for the screens' "Copy ..." commands.
class Clipboard : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit Clipboard(QObject *parent = nullptr);

    // Replaces whatever the clipboard held (every format) with the text alone.
    Q_INVOKABLE void setText(const QString &text) const;
    Q_INVOKABLE QString text() const;
};

} // namespace palomet::ui
