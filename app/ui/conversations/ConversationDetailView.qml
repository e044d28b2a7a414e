import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Palomet.Common
import Palomet.Rules

// The open conversation: header with its menu, the message list (newest at the bottom, older
// pages loading as the top comes into view), the typing line, the sync banner, and the floating
// composer with the recent-photos grid, the file chooser and voice messages. It reads the
// application model and starts its operations; it keeps only view state.
//
// Drafts belong to the conversation they were typed in: each conversation keeps its own draft
// while this view lives, and a send goes to the draft's conversation. A voice recording goes to
// the conversation it was started in, whichever is open when it stops.
Item {
    id: root
    // Secondary text: the text colour softened, read where the palette follows the window.
    readonly property color secondaryTextColor: Qt.rgba(palette.text.r, palette.text.g, palette.text.b, 0.62)
    // Primary text read here too: a label's own palette keeps the style's colours for labels.
    readonly property color primaryTextColor: palette.text
    required property var appModel

    readonly property string selectedID: appModel ? appModel.selectedConversationID : ""
    readonly property bool hasSelection: selectedID !== ""
    property string draftConversationID: ""
    property var drafts: ({})
    property bool isMediaPickerExpanded: false
    property string didInitialScrollConversationID: ""
    readonly property alias messagesModel: messageRows
    readonly property alias voiceRecorder: recorder
    readonly property alias composer: composerBar

    // Preferences the rows follow; bound by the window when it has them.
    property bool linkPreviewsEnabled: preference("gm_pref_link_previews_enabled")
    property bool autoLoadLinkPreviews: preference("gm_pref_auto_load_link_previews")
    property bool autoLoadImagePreviews: preference("gm_pref_auto_load_image_previews")
    property int preferencesRevision: 0
    function preference(key) {
        preferencesRevision // re-read on every change
        const store = appModel ? appModel.preferences : null
        return store ? store.boolValue(key) : true
    }
    Connections {
        target: root.appModel ? root.appModel.preferences : null
        ignoreUnknownSignals: true
        function onValueChanged() { root.preferencesRevision++ }
    }

    objectName: "conversationDetailView"

    ConversationMessagesModel {
        id: messageRows
        messages: root.appModel ? root.appModel.messages : null
        appModel: root.appModel
    }
    ConversationHeader {
        id: header
        conversations: root.appModel ? root.appModel.conversations : null
        conversationID: root.selectedID
    }

    // --- drafts --------------------------------------------------------------------------
    function switchDraft(toConversationID) {
        const kept = Object.assign({}, drafts)
        if (draftConversationID !== "")
            kept[draftConversationID] = composerBar.text
        drafts = kept
        draftConversationID = toConversationID
        composerBar.setTextQuietly(kept[toConversationID] || "")
    }
    onSelectedIDChanged: {
        switchDraft(selectedID)
        newestMessageID = messageRows.messageIDAt(0)
        // Leaving the conversation view discards a running recording.
        if (selectedID === "")
            recorder.stop(false)
        // The rows the list keeps aside for reuse would hold the last conversation's previews
        // and pictures: they go with it, once its rows have left the list.
        lettingGoOfLastRows = true
        requestScrollToBottom(selectedID)
    }
    Component.onCompleted: {
        draftConversationID = selectedID
        newestMessageID = messageRows.messageIDAt(0)
        requestScrollToBottom(selectedID)
    }
    Component.onDestruction: recorder.stop(false)

    function sendDraft() {
        const text = composerBar.text
        const conversationID = draftConversationID
        composerBar.setTextQuietly("")
        appModel.requestUpdateOutgoingTyping("")
        appModel.requestSendText(text, conversationID)
    }
    function handleVoiceAction() {
        if (recorder.isRecording)
            recorder.stop(true)
        else if (Window.window && Window.window.visible)
            recorder.start(selectedID)
    }
    // Nothing is recorded while no window shows: hiding it (closed into the background, the
    // tray's click) stops a recording, and what was recorded waits above the composer to be
    // sent or deleted, as a voice message that could not be sent does.
    Connections {
        target: root.Window.window
        function onVisibleChanged() {
            if (!root.Window.window.visible)
                recorder.stopAndKeep()
        }
    }
    function handlePickedMedia(value) {
        isMediaPickerExpanded = false
        const url = String(value)
        // The grid's copy is made for this send only: the model deletes it afterwards.
        if (url.startsWith("file:"))
            appModel.requestSendFileCopy(url, selectedID)
    }
    // Like a picked photo, a chosen file closes the + panel.
    function handleFileImport(urls) {
        isMediaPickerExpanded = false
        if (urls.length > 0)
            appModel.requestSendFile(String(urls[0]), selectedID)
    }
    function loadOlderMessagesIfIdle() {
        if (!appModel.isLoadingOlderMessages)
            appModel.requestLoadOlderMessages()
    }

    VoiceRecorder {
        id: recorder
        onStarted: root.appModel.clearErrorMessage()
        onFailed: (text, onlyWhenNoError) => {
            if (!onlyWhenNoError || !root.appModel.hasErrorMessage || root.appModel.errorMessage === "")
                root.appModel.showErrorMessage(text)
        }
        onRecordingFinished: (path, conversationID) => root.appModel.requestSendVoiceRecording(path, conversationID)
        onRecordingKept: (path, conversationID) => root.appModel.requestKeepVoiceRecording(path, conversationID)
    }

    // --- scrolling -----------------------------------------------------------------------
    // The list goes to the newest message when the view appears, when another conversation is
    // opened, and when a new message arrives at the end: always for the user's own, for someone
    // else's only while the reader is at the bottom. An older page, an edit or a reaction keeps
    // the reader's place, and a view at the bottom stays there while the window changes size.
    // Whether the reader is at the bottom: kept as the reader scrolls (not as rows come and
    // go), so that a change of the list is judged by where the reader was before it.
    property bool followsNewest: true
    property string newestMessageID: ""

    function requestScrollToBottom(id) {
        if (selectedID === "" || selectedID !== id)
            return
        const done = didInitialScrollConversationID === id
        scrollToBottom(id, !done)
        if (!done)
            Qt.callLater(scrollToBottom, id, true)
    }
    function scrollToBottom(id, markInitial) {
        if (selectedID === "" || selectedID !== id)
            return
        performBottomScroll(!markInitial)
        if (markInitial)
            didInitialScrollConversationID = id
    }
    function performBottomScroll(animated) {
        scrollAnimation.stop()
        followsNewest = true
        if (!animated) {
            list.positionViewAtBeginning()
            return
        }
        const from = list.contentY
        list.positionViewAtBeginning()
        const to = list.contentY
        if (Math.abs(to - from) < 1)
            return
        list.contentY = from
        scrollAnimation.from = from
        scrollAnimation.to = to
        scrollAnimation.start()
    }
    // Keeps a view that follows the newest message at the bottom as its size or its rows change.
    function keepAtNewest() {
        if (followsNewest && hasSelection && !scrollAnimation.running && !list.moving)
            list.positionViewAtBeginning()
    }
    property bool lettingGoOfLastRows: false
    function messagesChanged() {
        if (lettingGoOfLastRows) {
            lettingGoOfLastRows = false
            list.forceLayout()
            list.reuseItems = false
            list.reuseItems = true
        }
        const newest = messageRows.messageIDAt(0)
        const previous = newestMessageID
        newestMessageID = newest
        if (!ConversationRules.listChangeScrollsToNewest(previous, newest,
                                                         messageRows.isOutgoingAt(0), followsNewest))
            Qt.callLater(keepAtNewest)
        else if (followsNewest && !scrollAnimation.running && didInitialScrollConversationID === selectedID)
            // Already at the newest: it stays there, with no glide started for every message of
            // a burst.
            keepAtNewest()
        else
            requestScrollToBottom(selectedID)
    }
    // Escape closes the + panel, wherever the focus is, and the keys go back to the composer.
    // (Not while a new message is written in this view's place.)
    Shortcut {
        sequences: [StandardKey.Cancel]
        enabled: root.isMediaPickerExpanded && root.visible
        onActivated: {
            root.isMediaPickerExpanded = false
            composerBar.focusField()
        }
    }
    HistoryKeys {
        id: historyKeys
        view: list
        animation: scrollAnimation
        onNewestRequested: root.performBottomScroll(false)
        onMoved: list.readerMoved()
    }
    NumberAnimation {
        id: scrollAnimation
        target: list
        property: "contentY"
        duration: 200
        easing.type: Easing.OutQuad
        onFinished: root.keepAtNewest()
    }
    Connections {
        target: messageRows
        // The count changes before the list has taken in the new rows: positioning it then
        // would lay out rows it does not yet know of, and a row would show its neighbour's
        // message.
        function onCountChanged() { Qt.callLater(root.messagesChanged) }
    }

    // --- empty state ---------------------------------------------------------------------
    ColumnLayout {
        objectName: "emptyState"
        anchors.centerIn: parent
        visible: !root.hasSelection
        spacing: 10
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: "Select a conversation"
            color: root.primaryTextColor
            font.weight: Font.DemiBold
            font.pixelSize: Math.round(Qt.application.font.pixelSize * 1.15)
        }
        // What is true now: the user is paired, and the list either holds conversations or
        // waits for the phone's.
        Label {
            objectName: "emptyStateDetail"
            Layout.alignment: Qt.AlignHCenter
            text: root.appModel && root.appModel.conversations.count > 0
                  ? "Choose one in the list to read and reply."
                  : "Your phone's conversations show in the list once they have synced."
            color: root.secondaryTextColor
        }
    }

    // --- the conversation ----------------------------------------------------------------
    Rectangle {
        anchors.fill: parent
        visible: root.hasSelection
        color: palette.base

        ColumnLayout {
            anchors.fill: parent
            spacing: 0

            // Header: avatar, title and the conversation menu.
            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 52
                color: palette.window
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 16
                    anchors.rightMargin: 8
                    spacing: 8
                    Rectangle {
                        objectName: "headerAvatar"
                        visible: header.found
                        Layout.preferredWidth: 24
                        Layout.preferredHeight: 24
                        radius: 12
                        color: AppStyle.avatarColor(header.title, header.avatarHexColor)
                        Label {
                            anchors.centerIn: parent
                            text: AppStyle.avatarInitials(header.title)
                            color: "white"
                            font.pixelSize: AppStyle.avatarFontSize(24)
                            font.weight: Font.DemiBold
                        }
                    }
                    Label {
                        objectName: "headerTitle"
                        color: root.primaryTextColor
                        Layout.fillWidth: true
                        text: header.title
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.weight: Font.DemiBold
                        font.pixelSize: Math.round(Qt.application.font.pixelSize * 1.1)
                    }
                    ToolButton {
                        id: actionsButton
                        objectName: "chatActionsButton"
                        Accessible.name: "Chat Actions"
                        icon.name: AppStyle.iconName("ellipsis.circle")
                        icon.color: root.primaryTextColor
                        onClicked: {
                            actionsMenuLoader.active = true
                            actionsMenuLoader.item.popup(actionsButton, 0, actionsButton.height)
                        }
                        // Made on first use, like the other menus: menu items are costly
                        // to make and the first frame of a conversation shows none.
                        Loader {
                            id: actionsMenuLoader
                            active: false
                            sourceComponent: FittedMenu {
                                objectName: "chatActionsMenu"
                                MenuItem {
                                    enabled: false
                                    text: "Conversation"
                                    font.pixelSize: Math.round(Qt.application.font.pixelSize * 0.85)
                                }
                                TintedMenuItem {
                                    objectName: "refreshAction"
                                    text: "Refresh messages and participants"
                                    icon.name: AppStyle.iconName("arrow.clockwise")
                                    onTriggered: root.appModel.requestRefreshConversations()
                                }
                                TintedMenuItem {
                                    objectName: "syncAction"
                                    text: "Sync entire conversation history"
                                    icon.name: AppStyle.iconName("arrow.down.circle")
                                    onTriggered: root.appModel.requestSyncAllMessages()
                                }
                            }
                        }
                    }
                }
                Rectangle {
                    anchors.bottom: parent.bottom
                    width: parent.width
                    height: 1
                    color: Qt.rgba(palette.text.r, palette.text.g, palette.text.b, 0.1)
                }
            }

            // The sync banner.
            ColumnLayout {
                objectName: "syncBanner"
                Layout.fillWidth: true
                visible: root.appModel.isSyncingAllMessages && root.appModel.syncProgressText !== ""
                spacing: 0
                RowLayout {
                    Layout.fillWidth: true
                    Layout.leftMargin: 14
                    Layout.rightMargin: 14
                    Layout.topMargin: 10
                    Layout.bottomMargin: 10
                    spacing: 10
                    BusyIndicator {
                        Layout.preferredWidth: 18
                        Layout.preferredHeight: 18
                        running: parent.visible
                    }
                    Label {
                        objectName: "syncProgressText"
                        Layout.fillWidth: true
                        text: root.appModel.syncProgressText
                        textFormat: Text.PlainText
                        color: root.secondaryTextColor
                        font.pixelSize: Math.round(Qt.application.font.pixelSize * 0.85)
                    }
                }
                Rectangle {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 1
                    color: Qt.rgba(palette.text.r, palette.text.g, palette.text.b, 0.1)
                }
            }

            ListView {
                id: list
                objectName: "messageList"
                Layout.fillWidth: true
                Layout.fillHeight: true
                // The list ends above the composer and the photo grid: no message is ever drawn
                // under them.
                Layout.bottomMargin: overlay.height
                clip: true
                // Newest first from the bottom: the list starts at its end, a short conversation
                // sits just above the composer, and older pages grow at the top without moving
                // what is on screen.
                verticalLayoutDirection: ListView.BottomToTop
                model: messageRows
                // No current row: the list would keep it made, and its preview loading, however
                // far the reader scrolls away.
                currentIndex: -1
                reuseItems: true
                spacing: 12
                cacheBuffer: 600
                boundsBehavior: Flickable.StopAtBounds
                activeFocusOnTab: true
                // A history has no current message: the keys scroll it, and its focus stays on it.
                keyNavigationEnabled: false
                Keys.onPressed: event => event.accepted = historyKeys.handle(event, true, true)
                FocusMark {
                    parent: list
                    control: list
                    shown: list.activeFocus && Window.activeFocusItem === list
                    outset: -2
                    radius: 4
                }
                ScrollBar.vertical: ScrollBar {
                    id: scrollBar
                    policy: ScrollBar.AsNeeded
                    onPressedChanged: if (!pressed) list.readerMoved()
                }

                // A control of a message that takes the focus from the keys (Tab reaches the ones
                // of every row the list keeps ready, above and below the reader's place) comes
                // wholly into view, so that its ring shows where the keys are. A click is on
                // what the reader sees already.
                function bringIntoView(control) {
                    if (!control || control.visualFocus !== true)
                        return
                    let inside = control.parent
                    while (inside && inside !== contentItem)
                        inside = inside.parent
                    if (!inside)
                        return
                    const box = control.mapToItem(list, 0, 0, control.width, control.height)
                    const margin = 8
                    let delta = 0
                    if (box.y < margin)
                        delta = box.y - margin
                    else if (box.y + box.height > height - margin)
                        delta = Math.min(box.y - margin, box.y + box.height - height + margin)
                    if (delta === 0)
                        return
                    scrollAnimation.stop()
                    cancelFlick()
                    contentY += delta
                    readerMoved()
                }
                Connections {
                    target: list.Window.window
                    function onActiveFocusItemChanged() {
                        list.bringIntoView(list.Window.activeFocusItem)
                    }
                }

                // Where the reader is, judged when the reader moves the list (drag, flick,
                // wheel, scroll bar); rows laid out or loaded move it without the reader.
                function isAtNewest() {
                    return contentY + height >= originY + contentHeight - 4
                }
                function readerMoved() {
                    if (!scrollAnimation.running)
                        root.followsNewest = isAtNewest()
                }
                onMovementEnded: readerMoved()
                onWidthChanged: Qt.callLater(root.keepAtNewest)

                delegate: MessageBubbleRow {
                    appModel: root.appModel
                    messagesModel: root.messagesModel
                    isGroupChat: header.isGroupChat
                    linkPreviewsEnabled: root.linkPreviewsEnabled
                    autoLoadLinkPreviews: root.autoLoadLinkPreviews
                    autoLoadImagePreviews: root.autoLoadImagePreviews
                    onMenuRequested: row => root.openMessageMenu(row)
                    onWholeTextRequested: row => root.openWholeText(row.primaryText)
                    onSendAgainRequested: row => root.appModel.requestSendAgain(row.messageID)
                }

                // At the bottom: the typing line and the bottom padding; the composer sits below
                // the list.
                header: Column {
                    width: list.width
                    Item { width: 1; height: 10 }
                    Label {
                        objectName: "typingIndicator"
                        visible: root.appModel.typingIndicatorText !== ""
                        x: 14
                        topPadding: 4
                        width: parent.width - 28
                        text: root.appModel.typingIndicatorText
                        textFormat: Text.PlainText
                        color: root.secondaryTextColor
                        font.pixelSize: Math.round(Qt.application.font.pixelSize * 0.85)
                    }
                    Item {
                        width: 1
                        height: 10
                    }
                }

                // At the top: the older page.
                footer: Item {
                    id: loadOlderRow
                    objectName: "loadOlderRow"
                    width: list.width
                    height: root.appModel.hasOlderMessages ? olderContent.implicitHeight + 8 + 12 : 8
                    RowLayout {
                        id: olderContent
                        visible: root.appModel.hasOlderMessages
                        x: 14
                        y: 8
                        spacing: 6
                        BusyIndicator {
                            visible: root.appModel.isLoadingOlderMessages
                            running: visible
                            Layout.preferredWidth: 16
                            Layout.preferredHeight: 16
                        }
                        Label {
                            objectName: "loadingOlderLabel"
                            visible: root.appModel.isLoadingOlderMessages
                            text: "Loading..."
                            color: root.secondaryTextColor
                            font.pixelSize: Math.round(Qt.application.font.pixelSize * 0.85)
                        }
                        Button {
                            objectName: "loadOlderButton"
                            visible: !root.appModel.isLoadingOlderMessages
                            // No Tab stop, far above the reader's place: from the keys, Home
                            // brings this row into view, and it loads by itself there.
                            focusPolicy: Qt.NoFocus
                            flat: true
                            text: "Load Older Messages"
                            font.pixelSize: Math.round(Qt.application.font.pixelSize * 0.85)
                            contentItem: Label {
                                text: parent.text
                                font: parent.font
                                color: root.secondaryTextColor
                            }
                            onClicked: root.appModel.requestLoadOlderMessages()
                        }
                    }
                }

                // The load-older row coming into view loads the previous page by itself.
                property bool olderRowInView: false
                function updateOlderRowInView() {
                    const row = footerItem
                    const inView = root.appModel.hasOlderMessages && row !== null
                            && row.y + row.height > contentY && row.y < contentY + height
                    if (inView && !olderRowInView)
                        root.loadOlderMessagesIfIdle()
                    olderRowInView = inView
                }
                onContentYChanged: updateOlderRowInView()
                onContentHeightChanged: {
                    updateOlderRowInView()
                    Qt.callLater(root.keepAtNewest)
                }
                onHeightChanged: {
                    updateOlderRowInView()
                    Qt.callLater(root.keepAtNewest)
                }
                Connections {
                    target: root.appModel
                    function onHasOlderMessagesChanged() { Qt.callLater(list.updateOlderRowInView) }
                }
            }
        }

        // The floating composer and, under it, the recent-photos grid.
        Column {
            id: overlay
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            spacing: 0

            ComposerBar {
                id: composerBar
                objectName: "composerBar"
                x: 14
                width: parent.width - 28
                isRecordingVoice: recorder.isRecording
                isMediaPickerExpanded: root.isMediaPickerExpanded
                historyKeys: historyKeys
                onEdited: text => root.appModel.requestUpdateOutgoingTyping(text)
                onSendRequested: root.sendDraft()
                onVoiceActionRequested: root.handleVoiceAction()
                onMediaPickerToggled: root.isMediaPickerExpanded = !root.isMediaPickerExpanded
                unsentVoiceCount: (root.appModel && root.appModel.unsentVoiceRecordings
                                   && root.appModel.unsentVoiceRecordings[root.selectedID] || []).length
                onResendVoiceRequested: root.appModel.requestResendVoiceRecordings(root.selectedID)
                onDiscardVoiceRequested: root.appModel.requestDiscardVoiceRecordings(root.selectedID)
            }
            Item { width: 1; height: 14 }
            Loader {
                id: pickerLoader
                objectName: "photoPickerArea"
                width: parent.width
                height: root.isMediaPickerExpanded ? 290 : 0
                clip: true
                active: root.isMediaPickerExpanded
                Behavior on height { NumberAnimation { duration: 250; easing.type: Easing.InOutQuad } }
                // By its file, so that its type loads with its first use, not with the view.
                // The grid takes the area's size, which grows to 290 as it opens.
                source: "RecentPhotosGrid.qml"
                Connections {
                    target: pickerLoader.item
                    function onSelectAsset(value) { root.handlePickedMedia(value) }
                    function onOpenFilePicker() { root.openFileDialog() }
                    function onPickFailed(text) { root.appModel.showErrorMessage(text) }
                }
            }
        }
    }

    // --- the message menu, the emoji picker and the file chooser ---------------------------
    // None of them shows with the conversation: each is made on its first use (the picker and
    // the chooser loaded by their files, with their modules), so that opening the window waits
    // for none of them.
    property string reactionMessageID: ""

    function openMessageMenu(row) {
        messageMenuLoader.active = true
        messageMenuLoader.item.openFor(row)
    }
    // A loaded dialog is told where it belongs: a popup centres in its parent, a file chooser
    // opens over its window.
    function openEmojiPicker(messageID) {
        reactionMessageID = messageID
        if (!emojiPickerLoader.item)
            emojiPickerLoader.setSource("EmojiPickerView.qml", {parent: root})
        emojiPickerLoader.item.open()
    }
    function openWholeText(text) {
        if (!wholeTextLoader.item)
            wholeTextLoader.setSource("WholeTextView.qml", {parent: root})
        wholeTextLoader.item.show(text)
    }
    function openFileDialog() {
        if (!fileDialogLoader.item)
            fileDialogLoader.setSource("AttachmentFileDialog.qml", {parentWindow: root.Window.window})
        fileDialogLoader.item.open()
    }

    Loader {
        id: messageMenuLoader
        active: false
        sourceComponent: FittedMenu {
            id: messageMenu
            objectName: "messageMenu"
            property string messageID: ""
            property string primaryText: ""
            // The quick reactions the user already gave to the message.
            property var givenReactions: []
            function openFor(row) {
                messageID = row.messageID
                primaryText = row.primaryText
                givenReactions = messageRows.givenQuickReactions(row.messageID,
                                                                 header.myParticipantIDs)
                popup()
            }
            MenuItem {
                objectName: "copyTextItem"
                text: "Copy Text"
                visible: messageMenu.primaryText !== ""
                height: visible ? implicitHeight : 0
                onTriggered: ConversationRules.copyToClipboard(messageMenu.primaryText)
            }
            FittedMenu {
                objectName: "reactMenu"
                title: "React"
                Repeater {
                    model: ConversationRules.quickReactions()
                    // The emoji in colour at a readable size; the one the user gave is marked.
                    delegate: MenuItem {
                        id: reactionItem
                        required property string modelData
                        readonly property bool given: messageMenu.givenReactions.indexOf(modelData) >= 0
                        objectName: "quickReaction:" + modelData
                        text: modelData
                        Accessible.checkable: true
                        Accessible.checked: given
                        contentItem: RowLayout {
                            spacing: 10
                            Text {
                                objectName: "quickReactionGlyph"
                                text: AppStyle.emojiText(reactionItem.modelData)
                                textFormat: Text.PlainText
                                font.family: AppStyle.emojiFontFamily
                                font.pixelSize: 22
                            }
                            Item { Layout.fillWidth: true }
                            Label {
                                objectName: "quickReactionGivenMark"
                                visible: reactionItem.given
                                text: "\u2713"
                                font.weight: Font.Bold
                                color: reactionItem.highlighted ? palette.highlightedText : AppStyle.accentColor
                            }
                        }
                        background: Rectangle {
                            implicitWidth: 120
                            color: reactionItem.highlighted ? palette.highlight
                                 : reactionItem.given ? Qt.rgba(AppStyle.accentColor.r, AppStyle.accentColor.g,
                                                                AppStyle.accentColor.b, 0.18)
                                 : "transparent"
                        }
                        onTriggered: root.appModel.requestSendReaction(messageMenu.messageID, modelData)
                    }
                }
                MenuSeparator {}
                MenuItem {
                    objectName: "moreReactionsItem"
                    text: "More..."
                    onTriggered: root.openEmojiPicker(messageMenu.messageID)
                }
            }
            MenuSeparator {}
            MenuItem {
                objectName: "deleteMessageItem"
                text: "Delete Message"
                onTriggered: root.appModel.requestDeleteMessage(messageMenu.messageID)
            }
        }
    }

    Loader {
        id: emojiPickerLoader
        Connections {
            target: emojiPickerLoader.item
            function onSelected(emoji) {
                emojiPickerLoader.item.close()
                root.appModel.requestSendReaction(root.reactionMessageID, emoji)
            }
        }
    }

    Loader {
        id: wholeTextLoader
    }

    Loader {
        id: fileDialogLoader
        Connections {
            target: fileDialogLoader.item
            function onAccepted() { root.handleFileImport([fileDialogLoader.item.selectedFile]) }
        }
    }
}
