import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Palomet.App
import Palomet.Common
import Palomet.Rules

// The window of a paired session: the conversation list with its search field and toolbar on
// the left, and on the right the open conversation or, while the user composes one, the new
// conversation. The selection lives in the model: the list writes it only through the model's
// selectConversation and shows whatever the model holds.
SplitView {
    id: root
    required property PMAppModel appModel
    property string searchText: ""
    property bool isComposingNewMessage: false
    // The conversation open when "New Message" was pressed.
    property string conversationBeforeNewMessage: ""
    // Changes once a minute, so that the rows' time texts are drawn again.
    property int minuteTick: 0

    orientation: Qt.Horizontal

    // Every action starts one model operation and returns at once.
    function selectConversation(conversationID) {
        isComposingNewMessage = false
        appModel.requestSelectConversation(conversationID)
    }
    function startNewMessage() {
        if (!isComposingNewMessage)
            conversationBeforeNewMessage = appModel.selectedConversationID
        isComposingNewMessage = true
        appModel.requestSelectConversation("")
    }
    // Escape leaves a new message unsent and goes back to the conversation that was open, unless
    // another has been opened meanwhile. The keys go to the list, on that conversation's row.
    function cancelNewMessage() {
        isComposingNewMessage = false
        const previous = conversationBeforeNewMessage
        conversationBeforeNewMessage = ""
        if (previous !== "" && appModel.selectedConversationID === "")
            selectConversation(previous)
        list.forceActiveFocus(Qt.TabFocusReason)
    }
    function setArchived(conversationID, archived) {
        appModel.requestSetConversationArchived(conversationID, archived)
    }
    function refresh() {
        appModel.requestRefreshConversations()
    }

    // Any selection of a conversation (a click, a notification, a refresh, a new conversation)
    // ends composing; a change to none leaves it as it is.
    Connections {
        target: root.appModel
        function onSelectedConversationIDChanged() {
            if (root.appModel.selectedConversationID !== "")
                root.isComposingNewMessage = false
        }
    }

    function focusSearch() {
        searchField.forceActiveFocus()
    }

    // New Message (Ctrl+N), Find (Ctrl+F) and Refresh (Ctrl+R) are the window's menu items, which
    // show their keys; F5 refreshes too.
    Shortcut {
        sequences: ["F5"]
        onActivated: root.refresh()
    }
    Shortcut {
        sequences: [StandardKey.Cancel]
        enabled: root.isComposingNewMessage
        onActivated: root.cancelNewMessage()
    }

    Timer {
        interval: 60000
        repeat: true
        running: true
        onTriggered: root.minuteTick++
    }

    Pane {
        id: sidebar
        objectName: "conversationSidebar"
        SplitView.preferredWidth: 340
        SplitView.minimumWidth: 300
        SplitView.maximumWidth: 500
        padding: 0
        background: Rectangle {
            color: palette.base
        }

        ColumnLayout {
            anchors.fill: parent
            spacing: 0

            // Toolbar: the title, the connection status and "New Message".
            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 8
                Layout.topMargin: 10
                Layout.bottomMargin: 6
                spacing: 12

                Label {
                    text: "Messages"
                    textFormat: Text.PlainText
                    font.pointSize: TextStyles.title3
                    font.weight: Font.Bold
                }
                ConnectionStatusIndicator {
                    objectName: "connectionStatus"
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignVCenter
                    status: root.appModel.connectionStatusText
                }
                Item {
                    Layout.fillWidth: true
                    visible: root.appModel.connectionStatusText === ""
                }
                ToolButton {
                    id: newMessageButton
                    objectName: "newMessageButton"
                    readonly property string symbol: "square.and.pencil"
                    icon.name: AppStyle.iconName(symbol)
                    icon.color: palette.buttonText
                    display: AbstractButton.IconOnly
                    text: "New Message"
                    ToolTip.visible: hovered
                    ToolTip.text: text
                    ToolTip.delay: 600
                    onClicked: root.startNewMessage()
                }
            }

            TextField {
                id: searchField
                objectName: "conversationSearchField"
                Layout.fillWidth: true
                Layout.leftMargin: 12
                Layout.rightMargin: 12
                Layout.bottomMargin: 8
                placeholderText: "Search"
                placeholderTextColor: AppStyle.textOn(palette.placeholderText,
                                                      Qt.tint(palette.base, background.color))
                // Fusion's frame disappears on a dark base: a rounded field of our own.
                background: Rectangle {
                    implicitHeight: 30
                    radius: 7
                    color: Qt.rgba(palette.text.r, palette.text.g, palette.text.b, 0.06)
                    border.width: 1
                    border.color: Qt.rgba(palette.text.r, palette.text.g, palette.text.b, 0.16)
                    FocusMark {
                        control: searchField
                        shown: searchField.activeFocus
                        outset: 1
                        radius: parent.radius + 1
                    }
                }
                text: root.searchText
                onTextChanged: root.searchText = text
                Keys.onDownPressed: {
                    list.forceActiveFocus(Qt.TabFocusReason)
                    list.moveCurrent(1)
                }
                Keys.onEscapePressed: text = ""
                // Return opens the first conversation found.
                onAccepted: {
                    if (list.count === 0)
                        return
                    list.forceActiveFocus(Qt.TabFocusReason)
                    list.open(0)
                }
            }

            ListView {
                id: list
                objectName: "conversationList"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                reuseItems: true
                activeFocusOnTab: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}

                model: ConversationFilterModel {
                    id: filtered
                    objectName: "conversationFilter"
                    sourceModel: root.appModel.conversations
                    searchText: root.searchText
                    nameRole: "name"
                    idRole: "conversationID"
                    previewRole: "snippet"
                }

                // The keyboard's current row is the open conversation, never another: it follows
                // the model's selection (a click, a key, a notification, a refresh) and the rows
                // as the search filters them, and every key that moves it opens its row at once,
                // before the model has answered, so that a second key goes on from there.
                keyNavigationEnabled: false
                currentIndex: -1
                function followSelection() {
                    currentIndex = filtered.rowOf(root.appModel.selectedConversationID)
                }
                function open(row) {
                    if (row < 0 || row >= count)
                        return
                    currentIndex = row
                    positionViewAtIndex(row, ListView.Contain)
                    const conversationID = filtered.conversationIDAt(row)
                    if (conversationID !== root.appModel.selectedConversationID)
                        root.selectConversation(conversationID)
                }
                function moveCurrent(step) {
                    if (count > 0)
                        open(currentIndex < 0 ? 0 : Math.max(0, Math.min(count - 1, currentIndex + step)))
                }
                // The rows a page holds, less one kept in sight, as in a file list.
                function pageRows() {
                    const rowHeight = currentItem ? currentItem.height
                                                  : (count > 0 ? contentHeight / count : 0)
                    return rowHeight > 0 ? Math.max(1, Math.floor(height / rowHeight) - 1) : 1
                }
                Keys.onUpPressed: moveCurrent(-1)
                Keys.onDownPressed: moveCurrent(1)
                Keys.onPressed: event => {
                    if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                        open(currentIndex)
                        event.accepted = true
                        return
                    }
                    if (event.modifiers !== Qt.NoModifier && event.modifiers !== Qt.KeypadModifier)
                        return
                    switch (event.key) {
                    case Qt.Key_Home:
                        open(0)
                        break
                    case Qt.Key_End:
                        open(count - 1)
                        break
                    case Qt.Key_PageUp:
                        moveCurrent(-pageRows())
                        break
                    case Qt.Key_PageDown:
                        moveCurrent(pageRows())
                        break
                    default:
                        return
                    }
                    event.accepted = true
                }
                Connections {
                    target: root.appModel
                    function onSelectedConversationIDChanged() { list.followSelection() }
                }
                Connections {
                    target: filtered
                    function onModelReset() { Qt.callLater(list.followSelection) }
                    function onLayoutChanged() { Qt.callLater(list.followSelection) }
                    function onRowsInserted() { Qt.callLater(list.followSelection) }
                    function onRowsRemoved() { Qt.callLater(list.followSelection) }
                    function onRowsMoved() { Qt.callLater(list.followSelection) }
                }
                Component.onCompleted: followSelection()

                // Without a current row the list itself shows that it has the focus.
                FocusMark {
                    parent: list
                    control: list
                    shown: list.activeFocus && list.currentIndex < 0
                    outset: -2
                    radius: 8
                }

                delegate: ConversationRow {
                    width: ListView.view.width
                    selected: conversationID === root.appModel.selectedConversationID
                    focusMarked: ListView.isCurrentItem && list.activeFocus
                    minuteTick: root.minuteTick
                    onOpenRequested: {
                        list.forceActiveFocus()
                        list.open(filtered.rowOf(conversationID))
                    }
                    onArchiveRequested: function (conversationID, archive) {
                        root.setArchived(conversationID, archive)
                    }
                    onMenuRequested: function (row, position) {
                        rowMenuLoader.active = true
                        rowMenuLoader.item.openFor(row, position)
                    }
                }

                Label {
                    objectName: "conversationListEmpty"
                    anchors.centerIn: parent
                    width: parent.width - 48
                    visible: list.count === 0
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    text: root.appModel.conversations.count === 0 ? "No conversations" : "No results"
                    textFormat: Text.PlainText
                    color: Qt.rgba(palette.text.r, palette.text.g, palette.text.b, 0.5)
                }
            }
        }
    }

    // The detail column: the open conversation and, over it while the user composes one, the new
    // conversation; a composer that opened a conversation ends composing. The conversation view
    // stays while a new message is written, so that leaving it unsent returns to the conversation
    // as it was left: its drafts, its place in the history. Each is loaded by its file, so that
    // the window's first frame waits only for the one it shows.
    Item {
        objectName: "detailColumn"
        SplitView.fillWidth: true
        SplitView.minimumWidth: 400

        Loader {
            id: detail
            objectName: "conversationDetail"
            anchors.fill: parent
            visible: !root.isComposingNewMessage
            Component.onCompleted: setSource("ConversationDetailView.qml", {appModel: root.appModel})
        }
        Loader {
            id: composer
            objectName: "newConversation"
            anchors.fill: parent
            readonly property bool shown: root.isComposingNewMessage
            onShownChanged: {
                if (shown)
                    setSource("NewConversationView.qml", {appModel: root.appModel})
                else
                    source = ""
            }
            Connections {
                target: composer.item
                ignoreUnknownSignals: true
                function onIsComposingChanged() {
                    if (!composer.item.isComposing)
                        root.isComposingNewMessage = false
                }
            }
        }
    }

    // One context menu for every row, made on first use.
    Loader {
        id: rowMenuLoader
        active: false
        sourceComponent: FittedMenu {
            id: rowMenu
            objectName: "conversationRowMenu"
            property string conversationID: ""
            property var offer: ({label: "Archive", archive: true})

            function openFor(row, position) {
                conversationID = row.conversationID
                offer = row.archiveOffer
                popup(row, position)
            }

            MenuItem {
                objectName: "copyConversationIDItem"
                text: "Copy Conversation ID"
                onTriggered: Clipboard.setText(rowMenu.conversationID)
            }
            MenuSeparator {}
            MenuItem {
                objectName: "archiveItem"
                text: rowMenu.offer.label
                onTriggered: root.setArchived(rowMenu.conversationID, rowMenu.offer.archive)
            }
        }
    }
}
