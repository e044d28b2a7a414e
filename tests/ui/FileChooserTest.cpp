/*
 * Checks two steps behind a file chooser: splitting a Qt name filter into a label and its
 * patterns, and building the ordered list of places at the side. The places are worked out from
 * plain values and a folder check passed in as a function, so the test can describe a whole disk
 * by itself.
 */
#include "common/FileChooser.h"

#include "UiTestSupport.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace palomet::ui;

TEST(FileChooser, NameFiltersAsQtWritesThem)
{
    const struct
    {
        // Without parentheses the whole text serves as label and as pattern list. Otherwise the
        // last pair holds the patterns, parted by spaces or semicolons, and an earlier pair stays
        // in the label.
        QString filter;
        NameFilter parsed;
    } cases[] = {
        {"Images (*.png *.jpg)", {"Images", {"*.png", "*.jpg"}}},
        {"All files (*)", {"All files", {"*"}}},
        {"PDF documents (*.pdf)", {"PDF documents", {"*.pdf"}}},
        {"*.txt *.md", {"*.txt *.md", {"*.txt", "*.md"}}},
        {"Notes (*.txt;*.md)", {"Notes", {"*.txt", "*.md"}}},
        {"Odd (name) (*.x)", {"Odd (name)", {"*.x"}}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(parseNameFilter(c.filter), c.parsed) << c.filter.toStdString();
    }
}

// The places a desktop's chooser shows at its side: home first, the user's folders that exist,
// the bookmarks that are folders here, the disks, and the whole computer; each folder once.
TEST(FileChooser, TheUsualPlacesInTheDesktopsOrder)
{
    // Plays the part of the disk: a path outside this set counts as missing, which keeps Documents
    // and /gone out of the result.
    const QSet<QString> folders{"/home/ann",
                                "/home/ann/Desktop",
                                "/home/ann/Pictures",
                                "/home/ann/Projects",
                                "/srv/share",
                                "/media/ann/USB",
                                "/"};
    FileChooserPlaceSources sources;
    sources.home = "/home/ann";
    sources.standardFolders = {{"Desktop", "/home/ann/Desktop", "user-desktop"},
                               // a user without a Documents folder
                               {"Documents", "/home/ann/Documents", "folder-documents"},
                               {"Pictures", "/home/ann/Pictures", "folder-pictures"},
                               // set to home itself, as some desktops do
                               {"Music", "/home/ann/", "folder-music"}};
    // One bookmark a line, with an optional label after the address; without one the folder's own
    // name is shown, as for Projects. The sftp address is no folder here, and Photos is dropped
    // because Pictures is already listed.
    sources.bookmarks = "file:///home/ann/Projects\n"
                        "file:///srv/share Team share\n"
                        "sftp://server/home Remote\n"
                        "file:///home/ann/Pictures Photos\n"
                        "file:///gone Missing\n"
                        "\n";
    sources.volumes = {{"USB", "/media/ann/USB", "drive-removable-media"}};
    const std::vector<FileChooserPlace> places =
        fileChooserPlaces(sources, [&](const QString &path) { return folders.contains(path); });
    // Music is absent because its path is home with a slash at the end, and the earlier entry
    // wins. Computer comes from none of the sources and closes the list.
    const std::vector<FileChooserPlace> expected = {
        {"Home", "/home/ann", "user-home"},
        {"Desktop", "/home/ann/Desktop", "user-desktop"},
        {"Pictures", "/home/ann/Pictures", "folder-pictures"},
        {"Projects", "/home/ann/Projects", "folder"},
        {"Team share", "/srv/share", "folder"},
        {"USB", "/media/ann/USB", "drive-removable-media"},
        {"Computer", "/", "drive-harddisk"},
    };
    EXPECT_EQ(places, expected);
}
