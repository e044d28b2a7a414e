#include "AutostartEntry.h"

#include "StorageLocations.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSaveFile>

#include <algorithm>
#include <optional>

namespace palomet {

namespace {

// An autostart entry is a few hundred bytes; anything far larger is not one.
constexpr qint64 maxEntryBytes = 64 * 1024;

// The keys of the [Desktop Entry] group, or nothing when the file has no such group.
std::optional<QHash<QByteArray, QByteArray>> desktopEntryGroup(const QByteArray &bytes)
{
    QHash<QByteArray, QByteArray> keys;
    bool inGroup = false;
    bool found = false;
    for (const QByteArray &raw : bytes.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        if (line.startsWith('[')) {
            inGroup = line == "[Desktop Entry]";
            found = found || inGroup;
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (!inGroup || equals <= 0)
            continue;
        keys.insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    if (!found)
        return std::nullopt;
    return keys;
}

// The Desktop Entry format's reserved characters: an argument holding one needs quotes.
bool needsQuotes(const QString &argument)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    return argument.isEmpty() || std::any_of(argument.cbegin(), argument.cend(),
                                             [](QChar c) { return reserved.contains(c); });
}

// One argument as the Exec key holds it: quoted where needed (inside the quotes the double
// quote, the backtick, the dollar sign and the backslash take a backslash), then escaped as every
// string value is (a backslash doubled, control characters as escapes), with each percent sign
// doubled so that it is no field code.
QString execArgument(const QString &argument, bool quote)
{
    QString quoted;
    if (quote) {
        quoted += u'"';
        for (const QChar c : argument) {
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
                quoted += u'\\';
            quoted += c;
        }
        quoted += u'"';
    } else {
        quoted = argument;
    }
    QString escaped;
    for (const QChar c : std::as_const(quoted)) {
        if (c == u'\\')
            escaped += QStringLiteral("\\\\");
        else if (c == u'\n')
            escaped += QStringLiteral("\\n");
        else if (c == u'\t')
            escaped += QStringLiteral("\\t");
        else if (c == u'\r')
            escaped += QStringLiteral("\\r");
        else if (c == u'%')
            escaped += QStringLiteral("%%");
        else
            escaped += c;
    }
    return escaped;
}

} // namespace

QString AutostartEntry::commandFor(const QString &program, const QStringList &arguments)
{
    // The program always in quotes: whatever its folder, it reads as one argument.
    QString command = execArgument(program, true);
    for (const QString &argument : arguments)
        command += u' ' + execArgument(argument, needsQuotes(argument));
    return command;
}

AutostartEntry::AutostartEntry(QString directory, QString fileName, QString command)
    : m_directory(std::move(directory)), m_fileName(std::move(fileName)),
      m_command(std::move(command))
{}

QString AutostartEntry::userDirectory()
{
    return StorageLocations::configHome() + QStringLiteral("/autostart");
}

QString AutostartEntry::filePath() const
{
    return QDir(m_directory).filePath(m_fileName);
}

bool AutostartEntry::isEnabled() const
{
    QFile file(filePath());
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxEntryBytes)
        return false;
    const auto keys = desktopEntryGroup(file.read(maxEntryBytes));
    if (!keys || keys->value("Exec").isEmpty())
        return false;
    if (keys->value("Hidden") == "true")
        return false;
    return keys->value("X-GNOME-Autostart-enabled") != "false";
}

QByteArray AutostartEntry::contents() const
{
    return QByteArrayLiteral("[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name=Palomet\n"
                             "Comment=Tells of new messages from the start of the session\n"
                             "Exec=") +
           m_command.toUtf8() +
           QByteArrayLiteral("\n"
                             "Icon=com.corvane.Palomet\n"
                             "Terminal=false\n"
                             "X-GNOME-Autostart-enabled=true\n");
}

void AutostartEntry::setEnabled(bool enabled)
{
    const QString path = filePath();
    if (!enabled) {
        QFile file(path);
        if (file.exists() && !file.remove()) {
            throw AutostartError(QStringLiteral("%1 could not be removed: %2")
                                     .arg(path, file.errorString())
                                     .toStdString());
        }
        return;
    }
    if (!QDir().mkpath(m_directory)) {
        throw AutostartError(
            QStringLiteral("The folder %1 could not be made").arg(m_directory).toStdString());
    }
    QSaveFile file(path);
    // A link someone left in its place is replaced, not written through.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents()) < 0 || !file.commit()) {
        throw AutostartError(QStringLiteral("%1 could not be written: %2")
                                 .arg(path, file.errorString())
                                 .toStdString());
    }
}

} // namespace palomet
