import QtQuick
import QtQuick.Controls

// A text field with the usual copy and paste menu on a right click; the rest of the
// window has no context menu.
TextField {
    id: field
    color: App.theme.c.text
    placeholderTextColor: App.theme.c.muted
    selectByMouse: true
    font { family: App.theme.v.bodyFont; pixelSize: 14 }
    background: Rectangle {
        radius: App.theme.v.radii[1]
        color: App.theme.c.highest
        border.color: field.activeFocus ? App.theme.c.focus : App.theme.c["border-subtle"]
    }

    // Standard edit actions; their labels follow the interface language.
    readonly property var editLabels: App.i18n.lang === "en"
        ? { cut: "Cut", copy: "Copy", paste: "Paste", selectAll: "Select All" }
        : { cut: "Kes", copy: "Kopyala", paste: "Yapıştır", selectAll: "Tümünü Seç" }

    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: (point) => editMenu.popup(field, point.position.x, point.position.y)
    }

    Menu {
        id: editMenu
        objectName: "textContextMenu"
        MenuItem { text: field.editLabels.cut; enabled: field.selectedText.length > 0 && !field.readOnly; onTriggered: field.cut() }
        MenuItem { text: field.editLabels.copy; enabled: field.selectedText.length > 0; onTriggered: field.copy() }
        MenuItem { text: field.editLabels.paste; enabled: field.canPaste; onTriggered: field.paste() }
        MenuItem { text: field.editLabels.selectAll; onTriggered: field.selectAll() }
    }
}
