import QtQuick

// The keys that move through a conversation's history, as in a reader: PageUp and PageDown a
// screen (a line of it kept), Up and Down a few lines, Home to the oldest message loaded (the
// load-older row then comes into view and the page before it loads, as with the wheel) and End
// to the newest. The history list answers them while it has the focus; the composer passes on
// PageUp and PageDown always, Home and End while its draft is empty (they move its cursor
// otherwise).
QtObject {
    id: keys
    // The history: a ListView laid out from the bottom, newest first.
    required property ListView view
    // What scrolls the view otherwise (the glide to the newest message): a key stops it.
    property Animation animation: null
    readonly property real lineStep: 48
    readonly property real pageOverlap: 40

    // End: the view's own way to its newest message, which also follows the new ones again.
    signal newestRequested()
    // The view moved by a key: the reader's place is judged again, as after the wheel.
    signal moved()

    // Moves the view by `delta` (towards older messages when negative). The view's extent is an
    // estimate until every row has been laid out: near either end the view's own way to it is
    // taken, which never stops short of the newest message nor of the load-older row.
    function scrollBy(delta) {
        if (animation)
            animation.stop()
        view.cancelFlick()
        const target = view.contentY + delta
        if (delta > 0 && target >= view.originY + view.contentHeight - view.height) {
            newestRequested()
            return
        }
        if (delta < 0 && target <= view.originY)
            view.positionViewAtEnd()
        else
            view.contentY = target
        moved()
    }

    // Whether the key was one of the history's; `fromHistory` also takes the arrows, `homeAndEnd`
    // Home and End.
    function handle(event, fromHistory, homeAndEnd) {
        if (event.modifiers !== Qt.NoModifier && event.modifiers !== Qt.KeypadModifier)
            return false
        const page = Math.max(lineStep, view.height - pageOverlap)
        switch (event.key) {
        case Qt.Key_PageUp:
            scrollBy(-page)
            return true
        case Qt.Key_PageDown:
            scrollBy(page)
            return true
        case Qt.Key_Up:
        case Qt.Key_Down:
            if (!fromHistory)
                return false
            scrollBy(event.key === Qt.Key_Up ? -lineStep : lineStep)
            return true
        case Qt.Key_Home:
        case Qt.Key_End:
            if (!homeAndEnd)
                return false
            // As far as it goes: Home reaches the oldest message loaded, End the newest.
            scrollBy(event.key === Qt.Key_Home ? -Infinity : Infinity)
            return true
        }
        return false
    }
}
