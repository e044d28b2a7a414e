import QtQuick
import Palomet.Common
import Palomet.Rules

// The file chooser of the composer: every kind of file a message can carry, by kind. The
// desktop's own chooser where its portal or its Qt platform theme offers one, else Palomet's
// (FileChooserDialog).
Item {
    id: root
    objectName: "fileDialog"
    property var parentWindow: null
    property url selectedFile
    readonly property alias chooser: fileChooser
    signal accepted()
    signal rejected()

    function open() {
        fileChooser.open(parentWindow)
    }

    FileChooser {
        id: fileChooser
        objectName: "fileChooser"
        title: "Choose a file to send"
        nameFilters: ["All supported files (*.png *.jpg *.jpeg *.gif *.heic *.webp *.bmp *.mp4 *.mov *.webm *.mkv *.m4a *.mp3 *.ogg *.wav *.aac *.pdf *.txt)",
                      "Images (*.png *.jpg *.jpeg *.gif *.heic *.webp *.bmp)",
                      "Movies (*.mp4 *.mov *.webm *.mkv)",
                      "Audio (*.m4a *.mp3 *.ogg *.wav *.aac)",
                      "PDF documents (*.pdf)", "Text (*.txt)", "All files (*)"]
        onChosen: file => {
            root.selectedFile = file
            root.accepted()
        }
        onCancelled: root.rejected()
        onOwnChooserNeeded: {
            ownChooser.active = true
            ownChooser.item.open()
        }
    }

    Loader {
        id: ownChooser
        active: false
        sourceComponent: FileChooserDialog {
            chooser: fileChooser
        }
    }
}
