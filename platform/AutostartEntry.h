#pragma once

#include <QString>
#include <QStringList>

#include <stdexcept>
#include <string>

namespace palomet {

// The autostart entry could not be written or removed; the description names the file and the
// system's reason.
class AutostartError : public std::runtime_error
{
public:
    explicit AutostartError(const std::string &description) : std::runtime_error(description) {}
};

// Starting the application when the user logs in: a desktop entry in the XDG autostart folder
// ($XDG_CONFIG_HOME/autostart), which every desktop's session starts. The entry there is the
// user's file as much as ours (a tweak tool may have put it there, or switched it off), so it is
// read as the desktop reads it and changed only when the user switches the setting.
class AutostartEntry
{
public:
    // `directory`: the autostart folder; `fileName`: the entry's name there (the application ID
    // with ".desktop"); `command`: the Exec line that starts the application in the background.
    AutostartEntry(QString directory, QString fileName, QString command);

    // The user's own autostart folder, for the installed program.
    static QString userDirectory();
    // The Exec value that starts `program` (an absolute path) with `arguments`, quoted and
    // escaped as the Desktop Entry specification says: a program in a folder whose name has a
    // space, a quote, a dollar sign or a backslash still starts, and no PATH is searched.
    static QString commandFor(const QString &program, const QStringList &arguments = {});

    QString filePath() const;
    const QString &command() const { return m_command; }

    // Whether the desktop starts the application at login: the entry is there, is a desktop
    // entry and is not switched off (Hidden, X-GNOME-Autostart-enabled=false). A damaged file
    // reads as off and stays where it is.
    bool isEnabled() const;
    // On: writes our entry, replacing whatever file is there. Off: removes the file. Throws
    // AutostartError; the file is then as it was.
    void setEnabled(bool enabled);

    // The entry as written.
    QByteArray contents() const;

private:
    QString m_directory;
    QString m_fileName;
    QString m_command;
};

} // namespace palomet
