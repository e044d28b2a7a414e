pragma Singleton
import QtQuick

// The text sizes of the screens, in points, as multiples of the desktop's font so that text
// scales with the system font. Named after the design's text styles.
QtObject {
    readonly property real base: Qt.application.font.pointSize > 0 ? Qt.application.font.pointSize : 10

    readonly property real body: base
    readonly property real title3: base * 1.3
    readonly property real subheadline: base * 0.95
    readonly property real footnote: base * 0.9
    readonly property real caption: base * 0.85
    // The large bold titles of the welcome and pairing screens.
    readonly property real largeTitle: base * 2.1
    // A conversation row's title and preview.
    readonly property real rowTitle: base * 1.15
    readonly property real rowPreview: base * 1.0
}
