import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Palomet.App
import Palomet.Rules

// The settings form: notifications, messaging, media and links, push, about, feedback,
// account and credits. Switches write their preference the moment they change.
ScrollView {
    id: root
    required property PMAppModel appModel
    readonly property SettingsForm form: settingsForm
    // The feedback form is open.
    property bool showFeedback: false

    readonly property bool dark: palette.window.hslLightness < 0.5
    readonly property color secondaryText: Qt.rgba(palette.windowText.r, palette.windowText.g,
                                                   palette.windowText.b, 0.62)
    readonly property color green: dark ? "#5fd16b" : "#23882f"
    readonly property color red: dark ? "#ff6f66" : "#c9281e"
    readonly property color amber: dark ? "#f0b43c" : "#b7791f"
    readonly property real subheadline: Qt.application.font.pointSize * 0.94
    readonly property real caption: Qt.application.font.pointSize * 0.86

    contentWidth: availableWidth
    clip: true

    // Each time the window shows: the notification permission and the autostart entry.
    function refresh() {
        settingsForm.refresh()
        backgroundSettings.refresh()
    }

    SettingsForm {
        id: settingsForm
        objectName: "settingsForm"
        appModel: root.appModel
    }
    BackgroundSettings {
        id: backgroundSettings
        objectName: "backgroundSettings"
        appModel: root.appModel
    }

    component Separator: Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: Qt.rgba(palette.windowText.r, palette.windowText.g, palette.windowText.b, 0.10)
    }
    component Symbol: IconImage {
        property string symbol: ""
        property real size: 16
        name: AppStyle.iconName(symbol)
        sourceSize: Qt.size(size, size)
        Layout.preferredWidth: size
        Layout.preferredHeight: size
    }
    // A row that is one action: its icon and text in the accent colour (red when destructive).
    component ActionRow: ItemDelegate {
        id: action
        property string symbol: ""
        property bool destructive: false
        readonly property color hue: destructive ? root.red : AppStyle.accentColor
        // Shaded to read on its section's card even under the pressed row's wash.
        readonly property color tint: AppStyle.textOn(
            hue, Qt.tint(root.dark ? Qt.lighter(palette.window, 1.35) : Qt.lighter(palette.window, 1.06),
                         Qt.rgba(hue.r, hue.g, hue.b, 0.16)))
        Layout.fillWidth: true
        leftPadding: 0
        rightPadding: 0
        topPadding: 9
        bottomPadding: 9
        background: Rectangle {
            anchors.fill: parent
            anchors.leftMargin: -8
            anchors.rightMargin: -8
            radius: 6
            color: action.down ? Qt.rgba(action.hue.r, action.hue.g, action.hue.b, 0.16)
                  : action.hovered ? Qt.rgba(action.hue.r, action.hue.g, action.hue.b, 0.08)
                  : "transparent"
        }
        contentItem: RowLayout {
            spacing: 8
            Symbol {
                symbol: action.symbol
                color: action.tint
            }
            Label {
                Layout.fillWidth: true
                text: action.text
                textFormat: Text.PlainText
                color: action.tint
                font: action.font
            }
        }
    }
    component ValueRow: RowLayout {
        property string title: ""
        Layout.fillWidth: true
        Layout.topMargin: 8
        Layout.bottomMargin: 8
        spacing: 8
        Label {
            Layout.fillWidth: true
            text: parent.title
            textFormat: Text.PlainText
        }
    }

    ColumnLayout {
        width: root.availableWidth
        spacing: 18

        Item { implicitHeight: 2 }

        // 1. Notifications.
        SettingsSection {
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            title: "Notifications"
            SettingsToggle {
                objectName: "notificationsEnabledToggle"
                text: "Enable notifications"
                checked: settingsForm.notificationsEnabled
                onToggled: (value) => settingsForm.notificationsEnabled = value
            }
            Separator {}
            SettingsToggle {
                objectName: "notificationsPreviewToggle"
                text: "Include message preview"
                checked: settingsForm.notificationsPreview
                enabled: settingsForm.notificationsEnabled
                onToggled: (value) => settingsForm.notificationsPreview = value
            }
            Separator {}
            SettingsToggle {
                objectName: "notificationsWhenActiveToggle"
                text: "Notify while app is active"
                checked: settingsForm.notificationsWhenActive
                enabled: settingsForm.notificationsEnabled
                onToggled: (value) => settingsForm.notificationsWhenActive = value
            }
            Separator {}
            SettingsToggle {
                objectName: "notificationsSoundToggle"
                text: "Play sound"
                checked: settingsForm.notificationsSound
                enabled: settingsForm.notificationsEnabled
                onToggled: (value) => settingsForm.notificationsSound = value
            }
            Separator {}
            ValueRow {
                objectName: "permissionRow"
                title: "System permission"
                RowLayout {
                    visible: settingsForm.systemNotificationStatus === SettingsForm.Authorized
                    spacing: 5
                    Symbol { symbol: "checkmark.circle.fill"; color: root.green }
                    Label {
                        objectName: "permissionEnabled"
                        text: "Enabled"
                        color: root.green
                        font.pointSize: root.subheadline
                    }
                }
                Label {
                    objectName: "permissionDenied"
                    visible: settingsForm.systemNotificationStatus === SettingsForm.Denied
                    text: "Denied — enable in your desktop's settings"
                    color: root.red
                    font.pointSize: root.subheadline
                }
                // No server to show notifications: nothing the user refused, so no red and the
                // switch keeps its value.
                RowLayout {
                    objectName: "permissionUnavailable"
                    visible: settingsForm.systemNotificationStatus === SettingsForm.Unavailable
                    spacing: 5
                    Symbol { symbol: "exclamationmark.triangle.fill"; color: root.amber }
                    Label {
                        objectName: "permissionUnavailableText"
                        text: "No notification service is running"
                        color: root.secondaryText
                        font.pointSize: root.subheadline
                    }
                }
                Button {
                    objectName: "permissionEnableButton"
                    visible: settingsForm.systemNotificationStatus === SettingsForm.NotDetermined
                    text: "Enable"
                    font.pointSize: root.subheadline
                    onClicked: settingsForm.requestSystemPermission()
                }
            }
            // Notifications come while the window is closed only when Palomet keeps running.
            Separator {}
            SettingsToggle {
                objectName: "keepRunningToggle"
                text: "Keep running when the window is closed"
                checked: backgroundSettings.keepRunning
                onToggled: (value) => backgroundSettings.keepRunning = value
            }
            Separator { visible: backgroundSettings.startAtLoginAvailable }
            SettingsToggle {
                objectName: "startAtLoginToggle"
                visible: backgroundSettings.startAtLoginAvailable
                text: "Start Palomet at login"
                checked: backgroundSettings.startAtLogin
                onToggled: (value) => backgroundSettings.startAtLogin = value
            }
        }

        // 2. Messaging.
        SettingsSection {
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            title: "Messaging"
            footer: settingsForm.phoneSettingsFooter
            SettingsToggle {
                objectName: "showTypingIndicatorsToggle"
                text: "Show typing indicators"
                checked: settingsForm.showTypingIndicators
                onToggled: (value) => settingsForm.showTypingIndicators = value
            }
            Separator {}
            SettingsToggle {
                objectName: "sendTypingIndicatorsToggle"
                text: "Send typing indicators"
                checked: settingsForm.sendTypingIndicators
                onToggled: (value) => settingsForm.sendTypingIndicators = value
            }
            Separator {}
            SettingsToggle {
                objectName: "sendReadReceiptsToggle"
                text: "Send read receipts"
                checked: settingsForm.sendReadReceipts
                onToggled: (value) => settingsForm.sendReadReceipts = value
            }
        }

        // 3. Media & Links.
        SettingsSection {
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            title: "Media & Links"
            SettingsToggle {
                objectName: "autoLoadImagePreviewsToggle"
                text: "Auto-load image previews"
                checked: settingsForm.autoLoadImagePreviews
                onToggled: (value) => settingsForm.autoLoadImagePreviews = value
            }
            Separator {}
            SettingsToggle {
                objectName: "linkPreviewsEnabledToggle"
                text: "Show link previews"
                checked: settingsForm.linkPreviewsEnabled
                onToggled: (value) => settingsForm.linkPreviewsEnabled = value
            }
            Separator {}
            SettingsToggle {
                objectName: "autoLoadLinkPreviewsToggle"
                text: "Auto-load link previews"
                checked: settingsForm.autoLoadLinkPreviews
                enabled: settingsForm.linkPreviewsEnabled
                onToggled: (value) => settingsForm.autoLoadLinkPreviews = value
            }
        }

        // 4. Push notifications.
        SettingsSection {
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            title: "Push Notifications"
            footer: "Your encryption keys never leave this device. The push server only forwards "
                    + "encrypted data — it cannot read your messages."
            SettingsToggle {
                objectName: "pushEnabledToggle"
                text: "Push Notifications"
                checked: settingsForm.pushEnabled
                // Where no push can reach this installation the switch stays off; the line
                // below says why.
                enabled: settingsForm.pushAvailable
                onToggled: (value) => settingsForm.pushEnabled = value
            }
            // The UnifiedPush distributor that carries the pushes: named, or picked where the
            // desktop has several, or where the one in use has been away for a few minutes (the
            // picker names it until another is picked).
            Separator { visible: distributorRow.visible }
            ValueRow {
                id: distributorRow
                objectName: "pushDistributorRow"
                visible: settingsForm.pushAvailable && (settingsForm.pushDistributor !== ""
                                                        || settingsForm.showsPushDistributorPicker)
                title: "Distributor"
                Label {
                    objectName: "pushDistributorName"
                    visible: !settingsForm.showsPushDistributorPicker
                    text: settingsForm.pushDistributorLabel
                    textFormat: Text.PlainText
                    color: root.secondaryText
                    font.pointSize: root.subheadline
                }
                ComboBox {
                    objectName: "pushDistributorPicker"
                    visible: settingsForm.showsPushDistributorPicker
                    model: settingsForm.pushDistributorLabels
                    currentIndex: settingsForm.pushDistributors.indexOf(settingsForm.pushDistributor)
                    displayText: currentIndex >= 0 ? currentText : settingsForm.pushDistributorLabel
                    Accessible.name: "Push distributor"
                    onActivated: (index) => settingsForm.choosePushDistributor(
                                     settingsForm.pushDistributors[index])
                }
            }
            Separator { visible: settingsForm.pushAvailable }
            ValueRow {
                objectName: "pushStatusRow"
                visible: settingsForm.pushAvailable
                title: "Status"
                RowLayout {
                    objectName: "pushRegistered"
                    visible: settingsForm.pushStatus === SettingsForm.Registered
                    spacing: 5
                    Symbol { symbol: "checkmark.circle.fill"; color: root.green }
                    Label { text: "Registered"; color: root.green; font.pointSize: root.subheadline }
                }
                ColumnLayout {
                    objectName: "pushFailed"
                    visible: settingsForm.pushStatus === SettingsForm.Failed
                    spacing: 2
                    Layout.maximumWidth: root.availableWidth * 0.6
                    RowLayout {
                        Layout.alignment: Qt.AlignRight
                        spacing: 5
                        Symbol { symbol: "exclamationmark.triangle.fill"; color: root.red }
                        Label { text: "Failed"; color: root.red; font.pointSize: root.subheadline }
                    }
                    Label {
                        objectName: "pushFailureText"
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignRight
                        text: settingsForm.pushRegistrationStatusText
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: root.secondaryText
                        font.pointSize: root.caption * 0.95
                    }
                }
                RowLayout {
                    objectName: "pushRegistering"
                    visible: settingsForm.pushStatus === SettingsForm.Registering
                    spacing: 6
                    BusyIndicator {
                        running: parent.visible
                        Layout.preferredWidth: 18
                        Layout.preferredHeight: 18
                        padding: 0
                    }
                    Label {
                        text: "Registering..."
                        color: root.secondaryText
                        font.pointSize: root.subheadline
                    }
                }
                Label {
                    objectName: "pushDisabled"
                    visible: settingsForm.pushStatus === SettingsForm.Disabled
                    text: "Disabled"
                    color: root.secondaryText
                    font.pointSize: root.subheadline
                }
            }
            // Why push cannot work in this build or on this desktop (under the switch), or why
            // the registration cannot finish (under the status).
            Label {
                objectName: "pushUnavailable"
                visible: (!settingsForm.pushAvailable || settingsForm.pushEnabled)
                         && settingsForm.pushUnavailableText !== ""
                Layout.fillWidth: true
                Layout.bottomMargin: 8
                horizontalAlignment: settingsForm.pushAvailable ? Text.AlignRight : Text.AlignLeft
                text: settingsForm.pushUnavailableText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: root.secondaryText
                font.pointSize: root.caption
            }
            Separator { visible: settingsForm.showsRetryRegistration }
            ActionRow {
                objectName: "retryRegistrationButton"
                visible: settingsForm.showsRetryRegistration
                text: "Retry Registration"
                symbol: "arrow.clockwise"
                font.pointSize: root.subheadline
                onClicked: settingsForm.retryRegistration()
            }
            Separator { visible: !settingsForm.pushEnabled }
            SettingsToggle {
                objectName: "backgroundSyncToggle"
                visible: !settingsForm.pushEnabled
                text: "Background sync"
                checked: settingsForm.backgroundSyncEnabled
                onToggled: (value) => settingsForm.backgroundSyncEnabled = value
            }
            Separator { visible: !settingsForm.pushEnabled && settingsForm.backgroundSyncEnabled }
            ValueRow {
                objectName: "syncIntervalRow"
                visible: !settingsForm.pushEnabled && settingsForm.backgroundSyncEnabled
                title: "Sync interval: " + settingsForm.backgroundSyncIntervalMinutes + " min"
                Layout.topMargin: 5
                Layout.bottomMargin: 5
                // A stepper: one minute down or up, within 5 to 240.
                Row {
                    spacing: 0
                    Button {
                        objectName: "syncIntervalDown"
                        text: "−"
                        width: 30
                        enabled: settingsForm.backgroundSyncIntervalMinutes
                                 > settingsForm.minimumSyncIntervalMinutes
                        autoRepeat: true
                        onClicked: settingsForm.backgroundSyncIntervalMinutes =
                                   settingsForm.backgroundSyncIntervalMinutes - 1
                        Accessible.name: "Shorter sync interval"
                    }
                    Button {
                        objectName: "syncIntervalUp"
                        text: "+"
                        width: 30
                        enabled: settingsForm.backgroundSyncIntervalMinutes
                                 < settingsForm.maximumSyncIntervalMinutes
                        autoRepeat: true
                        onClicked: settingsForm.backgroundSyncIntervalMinutes =
                                   settingsForm.backgroundSyncIntervalMinutes + 1
                        Accessible.name: "Longer sync interval"
                    }
                }
            }
        }

        // 5. About.
        SettingsSection {
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            title: "About"
            ValueRow {
                title: "Version"
                Label {
                    objectName: "versionText"
                    text: settingsForm.versionText
                    color: root.secondaryText
                }
            }
            Separator { visible: settingsForm.deviceID !== "" }
            ValueRow {
                objectName: "deviceIDRow"
                visible: settingsForm.deviceID !== ""
                title: "Device ID"
                TextEdit {
                    objectName: "deviceID"
                    Layout.maximumWidth: root.availableWidth * 0.6
                    text: settingsForm.deviceID
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.NoWrap
                    clip: true
                    color: root.secondaryText
                    selectionColor: palette.highlight
                    selectedTextColor: palette.highlightedText
                    font.family: "monospace"
                    font.pointSize: root.caption
                }
            }
            Separator {}
            Label {
                objectName: "disclaimer"
                Layout.fillWidth: true
                Layout.topMargin: 8
                Layout.bottomMargin: 8
                text: "Palomet is not affiliated with, endorsed by, or supported by Google LLC or "
                      + "Alphabet Inc. \"Google\", \"Google Messages\", and \"Android\" are "
                      + "trademarks of Google LLC. \"Linux\" is the registered trademark of Linus "
                      + "Torvalds in the U.S. and other countries. All other trademarks are the "
                      + "property of their respective owners."
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                color: root.secondaryText
                font.pointSize: root.caption
            }
        }

        // 6. Feedback.
        SettingsSection {
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            title: "Feedback"
            ActionRow {
                objectName: "submitFeedbackButton"
                text: "Submit Feedback"
                symbol: "envelope.fill"
                onClicked: root.showFeedback = true
            }
        }

        // 7. Account.
        SettingsSection {
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            title: "Account"
            ActionRow {
                objectName: "logoutButton"
                text: "Logout and unpair this device"
                symbol: "rectangle.portrait.and.arrow.right"
                destructive: true
                onClicked: settingsForm.logout()
            }
        }

        // 8. Credits.
        Label {
            objectName: "creditsLink"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 4
            Layout.bottomMargin: 18
            text: "Made with ❤️ by Corvane"
            textFormat: Text.PlainText
            color: root.secondaryText
            font.pointSize: root.caption
            font.underline: creditsHover.hovered && settingsForm.websiteURL.toString() !== ""
            HoverHandler {
                id: creditsHover
                cursorShape: settingsForm.websiteURL.toString() !== "" ? Qt.PointingHandCursor
                                                                        : Qt.ArrowCursor
            }
            TapHandler {
                onTapped: settingsForm.openWebsite()
            }
            Accessible.role: Accessible.Link
            Accessible.name: text
        }
    }
}
