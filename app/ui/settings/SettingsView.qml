import QtQuick
import QtQuick.Controls
import Palomet.App
import Palomet.Common

// The settings screen.
PlaceholderView {
    id: root
    required property PMAppModel appModel
    title: "Settings"
    text: "Settings are not available in this version yet."
}
