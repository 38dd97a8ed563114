import QtQuick
import QtQuick.Controls

// The full text of one agreement.
Item {
    id: overlay
    property var form
    readonly property var doc: form.openDocument
    visible: doc.slug !== undefined

    Rectangle { anchors.fill: parent; color: App.theme.c["bg-overlay"]; MouseArea { anchors.fill: parent } }

    DialogFocusTrap {
        id: trap
        objectName: "legalDialog"
        opened: overlay.visible
        anchors.centerIn: parent
        width: 560; height: Math.min(overlay.height - 80, 520)
        onCloseRequested: overlay.form.closeDocument()
        onOpenedChanged: if (opened) Qt.callLater(open)

        Rectangle {
            anchors.fill: parent
            radius: App.theme.v.radii[3]
            color: App.theme.c.high
            border.color: App.theme.c["border-subtle"]
        }
        Flickable {
            anchors { fill: parent; margins: 24; bottomMargin: 64 }
            contentHeight: body.implicitHeight
            clip: true
            Column {
                id: body
                width: parent.width
                spacing: 8
                Text { text: (overlay.doc.eyebrow || "").toUpperCase(); color: App.theme.c.primary; font { pixelSize: 10; weight: Font.Bold; family: App.theme.v.bodyFont } }
                Text {
                    objectName: "legalDialogTitle"
                    width: parent.width; wrapMode: Text.Wrap
                    text: overlay.doc.title || ""
                    color: App.theme.c.text
                    font { family: App.theme.v.displayFont; pixelSize: 20; weight: Font.Bold }
                }
                Text { width: parent.width; wrapMode: Text.Wrap; text: overlay.doc.summary || ""; color: App.theme.c.strongMuted; font { pixelSize: 13; family: App.theme.v.bodyFont } }
                Text { text: App.i18n.t("login.legal.version", { value: App.i18n.date(overlay.doc.updatedAt || "") }); color: App.theme.c.muted; font { pixelSize: 11; family: App.theme.v.bodyFont } }
                Repeater {
                    model: overlay.doc.sections || []
                    delegate: Column {
                        width: body.width
                        spacing: 4
                        Text { width: parent.width; wrapMode: Text.Wrap; text: modelData.title; color: App.theme.c.text; font { pixelSize: 14; weight: Font.Bold; family: App.theme.v.displayFont } }
                        Repeater {
                            model: modelData.paragraphs || []
                            delegate: Text { width: body.width; wrapMode: Text.Wrap; text: modelData; color: App.theme.c.strongMuted; font { pixelSize: 13; family: App.theme.v.bodyFont } }
                        }
                        Repeater {
                            model: modelData.bullets || []
                            delegate: Text { width: body.width; wrapMode: Text.Wrap; text: "•  " + modelData; color: App.theme.c.strongMuted; font { pixelSize: 13; family: App.theme.v.bodyFont } }
                        }
                    }
                }
            }
        }
        Button {
            objectName: "legalDialogClose"
            anchors { right: parent.right; bottom: parent.bottom; margins: 16 }
            text: App.i18n.t("common.close")
            onClicked: overlay.form.closeDocument()
        }
    }
}
