import QtQuick

// Wraps a dialog's content: focuses its first focusable element when opened (or the dialog
// itself), keeps Tab and Shift+Tab inside, closes on Escape, and gives focus back on close.
FocusScope {
    id: trap
    property bool opened: false
    property Item previousFocus: null
    signal closeRequested()

    visible: opened

    function focusables(item, out) {
        for (let i = 0; i < item.children.length; ++i) {
            const child = item.children[i]
            if (!child.visible)
                continue
            if (child.activeFocusOnTab && child.enabled !== false)
                out.push(child)
            focusables(child, out)
        }
        return out
    }

    function open() {
        previousFocus = trap.Window.activeFocusItem
        opened = true
        const items = focusables(trap, [])
        if (items.length > 0)
            items[0].forceActiveFocus(Qt.TabFocusReason)
        else
            trap.forceActiveFocus()
    }

    function close() {
        opened = false
        lastInside = null
        if (previousFocus)
            previousFocus.forceActiveFocus()
        previousFocus = null
    }

    function step(forward) {
        const items = focusables(trap, [])
        if (items.length === 0)
            return
        let index = -1
        for (let i = 0; i < items.length; ++i)
            if (items[i].activeFocus) { index = i; break }
        const next = forward ? (index + 1) % items.length : (index <= 0 ? items.length - 1 : index - 1)
        items[next].forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
    }

    function contains(item) {
        for (let p = item; p; p = p.parent)
            if (p === trap)
                return true
        return false
    }

    // Tab handling belongs to the focused control, so the wrap is done when focus tries to
    // leave: leaving from the last element goes to the first, any other exit to the last.
    property Item lastInside: null
    Connections {
        target: trap.Window.window
        function onActiveFocusItemChanged() {
            const item = trap.Window.activeFocusItem
            if (!trap.opened || !item)
                return
            if (trap.contains(item)) {
                trap.lastInside = item
                return
            }
            const items = trap.focusables(trap, [])
            if (items.length === 0)
                return
            const target = trap.lastInside === items[items.length - 1] ? items[0] : items[items.length - 1]
            Qt.callLater(() => target.forceActiveFocus())
        }
    }

    Keys.onEscapePressed: (event) => { event.accepted = true; trap.closeRequested() }
    Keys.onTabPressed: (event) => { event.accepted = true; trap.step(true) }
    Keys.onBacktabPressed: (event) => { event.accepted = true; trap.step(false) }
}
