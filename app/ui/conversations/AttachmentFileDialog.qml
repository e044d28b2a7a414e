import QtQuick
import QtQuick.Dialogs

// The file chooser of the composer: every kind of file a message can carry, by kind.
FileDialog {
    objectName: "fileDialog"
    title: "Choose a file to send"
    fileMode: FileDialog.OpenFile
    nameFilters: ["All supported files (*.png *.jpg *.jpeg *.gif *.heic *.webp *.bmp *.mp4 *.mov *.webm *.mkv *.m4a *.mp3 *.ogg *.wav *.aac *.pdf *.txt)",
                  "Images (*.png *.jpg *.jpeg *.gif *.heic *.webp *.bmp)",
                  "Movies (*.mp4 *.mov *.webm *.mkv)",
                  "Audio (*.m4a *.mp3 *.ogg *.wav *.aac)",
                  "PDF documents (*.pdf)", "Text (*.txt)", "All files (*)"]
}
