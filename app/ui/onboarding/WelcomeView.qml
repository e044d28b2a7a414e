import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Palomet.App
import Palomet.Common
import Palomet.Rules

// The welcome screen of a first launch: four introduction pages with page dots, "Next" on each
// page and "Get Started" on the last, which hands over to the model's start.
GradientBackground {
    id: root
    required property PMAppModel appModel
    property int currentPage: 0
    property int pageCount: 4
    readonly property bool showsGetStarted: OnboardingRules.showsGetStarted(currentPage, pageCount)

    // Never past the last page, whatever presses "Next". "Next" hides on the last page: a focus
    // it had goes to "Get Started", which shows in its place.
    function next() {
        if (showsGetStarted)
            return
        const hadFocus = nextButton.activeFocus
        currentPage = currentPage + 1
        if (showsGetStarted && hadFocus)
            getStartedButton.forceActiveFocus(Qt.TabFocusReason)
    }
    // The page's button takes the keys from the start, and shows that it has them: Return or
    // Space moves on. It is the screen's one Tab stop, so Tab cannot mark it later.
    Component.onCompleted: (showsGetStarted ? getStartedButton : nextButton)
                           .forceActiveFocus(Qt.TabFocusReason)
    // The page's button is the screen's one Tab stop: Tab finds no other and would leave it as it
    // is, unmarked where the focus came another way (back with the window); it marks it instead.
    function markAgain(button, event) {
        if (button.nextItemInFocusChain(event.key === Qt.Key_Tab) === button)
            button.forceActiveFocus(event.key === Qt.Key_Tab ? Qt.TabFocusReason
                                                             : Qt.BacktabFocusReason)
        else
            event.accepted = false
    }
    // The loading view shows at once; the model's start then moves on to pairing.
    function getStarted() {
        appModel.screen = PMAppModel.Loading
        appModel.requestStart(true)
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // The pages side by side; a page change slides the strip.
        Item {
            id: viewport
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true

            Row {
                id: strip
                height: viewport.height
                x: -root.currentPage * viewport.width
                Behavior on x {
                    NumberAnimation { duration: 300; easing.type: Easing.InOutQuad }
                }
                Repeater {
                    model: Math.max(root.pageCount, root.currentPage + 1, 1)
                    OnboardingPageView {
                        required property int index
                        objectName: index === root.currentPage ? "currentWelcomePage" : "welcomePage" + index
                        width: viewport.width
                        height: viewport.height
                        page: OnboardingRules.page(index, root.appModel.isPushAvailable())
                    }
                }
            }
        }

        Row {
            objectName: "pageDots"
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: 8
            spacing: 8
            Repeater {
                model: Math.max(root.pageCount, 0)
                Rectangle {
                    required property int index
                    objectName: "pageDot" + index
                    width: 8
                    height: 8
                    radius: 4
                    color: index === root.currentPage
                           ? AppStyle.accentColor
                           : Qt.rgba(palette.windowText.r, palette.windowText.g, palette.windowText.b, 0.3 * 0.68)
                }
            }
        }

        // The button area: the one button, centred, its label up to 320 px wide.
        Item {
            Layout.fillWidth: true
            Layout.topMargin: 14
            Layout.bottomMargin: 36
            implicitHeight: nextButton.implicitHeight

            AccentButton {
                id: nextButton
                objectName: "nextButton"
                visible: !root.showsGetStarted
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(320 + leftPadding + rightPadding, parent.width - 64)
                text: "Next"
                // A click leaves the keys, and their mark, where they are: on this button.
                focusPolicy: Qt.TabFocus
                Keys.onTabPressed: event => root.markAgain(nextButton, event)
                Keys.onBacktabPressed: event => root.markAgain(nextButton, event)
                onClicked: root.next()
            }
            AccentButton {
                id: getStartedButton
                objectName: "getStartedButton"
                visible: root.showsGetStarted
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(320 + leftPadding + rightPadding, parent.width - 64)
                text: "Get Started"
                tint: OnboardingRules.systemGreen
                focusPolicy: Qt.TabFocus
                Keys.onTabPressed: event => root.markAgain(getStartedButton, event)
                Keys.onBacktabPressed: event => root.markAgain(getStartedButton, event)
                onClicked: root.getStarted()
            }
        }
    }
}
