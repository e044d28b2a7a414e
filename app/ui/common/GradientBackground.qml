import QtQuick
import Palomet.Rules

// The background of the welcome and pairing screens: a faint wash of the accent colour at the
// top that fades into the text background.
Rectangle {
    gradient: Gradient {
        GradientStop {
            position: 0.0
            color: Qt.tint(palette.base, Qt.rgba(AppStyle.accentColor.r, AppStyle.accentColor.g,
                                                 AppStyle.accentColor.b, 0.08))
        }
        GradientStop {
            position: 1.0
            color: palette.base
        }
    }
}
