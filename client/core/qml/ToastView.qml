import QtQuick
import QtQuick.Controls

// Toasts stacked at the bottom right, oldest on top; a click removes one.
Item {
    id: view
    objectName: "toastView"
    property bool narrow: false

    Column {
        anchors { right: parent.right; bottom: parent.bottom; margins: view.narrow ? 16 : 28 }
        spacing: 8
        Accessible.role: Accessible.AlertMessage

        Repeater {
            model: App.toasts
            delegate: Rectangle {
                objectName: "toast-" + toastId
                property string cls: "is-" + toastType
                width: Math.min(360, view.width - 32)
                height: row.implicitHeight + 20
                radius: App.theme.v.radii[2]
                color: App.theme.c.high
                border.color: toastType === "error" ? App.theme.c.danger
                              : (toastType === "success" ? App.theme.c.success : App.theme.c.info)
                Accessible.name: message
                Row {
                    id: row
                    anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: 12 }
                    spacing: 10
                    Text {
                        text: toastType === "success" ? "OK" : (toastType === "error" ? "!" : "i")
                        color: parent.parent.border.color
                        font { pixelSize: 13; weight: Font.Bold }
                    }
                    Text {
                        width: parent.width - 40
                        text: message
                        wrapMode: Text.Wrap
                        color: App.theme.c.text
                        font { family: App.theme.v.bodyFont; pixelSize: 13 }
                    }
                }
                MouseArea { anchors.fill: parent; onClicked: App.toasts.remove(toastId) }
            }
        }
    }
}
