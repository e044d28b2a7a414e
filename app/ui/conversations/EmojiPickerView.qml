import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Palomet.Common
import Palomet.Rules

// The "React" sheet: every emoji of the catalogue by category, searchable by Unicode character
// names. It only reports the choice; the presenter closes it.
Dialog {
    id: root
    // Secondary text: the text colour softened, read where the palette follows the window.
    readonly property color secondaryTextColor: Qt.rgba(palette.text.r, palette.text.g, palette.text.b, 0.62)
    // Primary text read here too: a label's own palette keeps the style's colours for labels.
    readonly property color primaryTextColor: palette.text
    signal selected(string emoji)

    objectName: "emojiPicker"
    title: "React"
    modal: true
    anchors.centerIn: parent
    width: Math.max(340, Math.min(parent ? parent.width - 40 : 420, 420))
    height: Math.max(400, Math.min(parent ? parent.height - 40 : 520, 520))
    padding: 12
    property string searchText: ""
    readonly property var categories: ConversationRules.emojiCategories(searchText)

    onAboutToShow: {
        searchText = ""
        search.text = ""
        search.forceActiveFocus()
    }

    header: RowLayout {
        spacing: 8
        Label {
            Layout.leftMargin: 16
            Layout.topMargin: 12
            text: root.title
            color: root.primaryTextColor
            font.weight: Font.DemiBold
            font.pixelSize: Math.round(Qt.application.font.pixelSize * 1.2)
        }
        Item { Layout.fillWidth: true }
        Button {
            objectName: "emojiPickerCancel"
            Layout.rightMargin: 12
            Layout.topMargin: 8
            text: "Cancel"
            flat: true
            onClicked: root.reject()
        }
    }

    contentItem: ColumnLayout {
        spacing: 8
        TextField {
            id: search
            objectName: "emojiSearch"
            Layout.fillWidth: true
            placeholderText: "Search emoji"
            placeholderTextColor: root.secondaryTextColor
            onTextChanged: root.searchText = text
            // Return picks the first emoji found; Escape leaves, as Cancel does (the field would
            // otherwise keep the key from the sheet).
            onAccepted: {
                const first = root.categories.length > 0 ? root.categories[0].emoji[0] : undefined
                if (first !== undefined)
                    root.selected(first)
            }
            Keys.onEscapePressed: root.reject()
        }
        ListView {
            id: sections
            objectName: "emojiSections"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 16
            model: root.categories
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
            delegate: Column {
                id: section
                required property var modelData
                width: ListView.view.width - 12
                spacing: 6
                Label {
                    text: section.modelData.name.toUpperCase()
                    color: root.secondaryTextColor
                    font.pixelSize: Math.round(Qt.application.font.pixelSize * 0.85)
                }
                Flow {
                    width: parent.width
                    spacing: 6
                    Repeater {
                        model: section.modelData.emoji
                        delegate: AbstractButton {
                            required property string modelData
                            objectName: "emoji:" + modelData
                            width: 40
                            height: 40
                            hoverEnabled: true
                            background: Rectangle {
                                radius: 8
                                color: parent.hovered ? Qt.rgba(palette.text.r, palette.text.g, palette.text.b, 0.08) : "transparent"
                            }
                            contentItem: Text {
                                objectName: "emojiGlyph"
                                // One colour glyph per emoji, joined sequences included.
                                text: AppStyle.emojiText(parent.modelData)
                                textFormat: Text.PlainText
                                font.family: AppStyle.emojiFontFamily
                                font.pixelSize: 28
                                horizontalAlignment: Text.AlignHCenter
                                verticalAlignment: Text.AlignVCenter
                            }
                            onClicked: root.selected(modelData)
                            FocusMark {
                                outset: -1
                                radius: 8
                            }
                        }
                    }
                }
            }
        }
    }
}
