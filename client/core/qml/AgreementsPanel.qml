import QtQuick
import QtQuick.Controls

// The agreements registration requires: one checkbox per current required document.
Rectangle {
    id: panel
    objectName: "agreementsPanel"
    property var form
    height: content.implicitHeight + 20
    radius: App.theme.v.radii[1]
    color: App.theme.c.panel
    border.color: App.theme.c["border-faint"]

    Column {
        id: content
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 10 }
        spacing: 6
        Text {
            text: App.i18n.t("login.legal.title")
            color: App.theme.c.text
            font { family: App.theme.v.displayFont; pixelSize: 13; weight: Font.Bold }
        }
        Text {
            width: parent.width
            text: App.i18n.t("login.legal.subtitle")
            wrapMode: Text.Wrap
            color: App.theme.c.muted
            font { family: App.theme.v.bodyFont; pixelSize: 11 }
        }
        Text {
            objectName: "agreementsLoading"
            visible: panel.form.catalogLoading
            text: App.i18n.t("login.legal.loading")
            color: App.theme.c.muted
            font { family: App.theme.v.bodyFont; pixelSize: 12 }
        }
        Repeater {
            model: panel.form.documents
            delegate: Row {
                width: content.width
                spacing: 8
                CheckBox {
                    objectName: "agreementCheck-" + modelData.slug
                    checked: modelData.accepted
                    onToggled: panel.form.setAccepted(modelData.slug, checked)
                }
                Column {
                    width: parent.width - 48
                    Text {
                        width: parent.width
                        text: modelData.title
                        wrapMode: Text.Wrap
                        color: App.theme.c.text
                        font { family: App.theme.v.bodyFont; pixelSize: 12; weight: Font.DemiBold }
                    }
                    Text {
                        width: parent.width
                        text: modelData.summary
                        wrapMode: Text.Wrap
                        color: App.theme.c.muted
                        font { family: App.theme.v.bodyFont; pixelSize: 11 }
                    }
                    Row {
                        spacing: 10
                        Text {
                            text: App.i18n.t("login.legal.version", { value: App.i18n.date(modelData.updatedAt) })
                            color: App.theme.c.muted
                            font { family: App.theme.v.bodyFont; pixelSize: 11 }
                        }
                        Text {
                            objectName: "agreementOpen-" + modelData.slug
                            text: App.i18n.t("login.legal.open")
                            color: App.theme.c.strongPrimary
                            font { family: App.theme.v.bodyFont; pixelSize: 11; weight: Font.Bold }
                            MouseArea { anchors.fill: parent; onClicked: panel.form.showDocument(modelData.slug) }
                        }
                    }
                }
            }
        }
        Text {
            objectName: "agreementsError"
            visible: text.length > 0
            width: parent.width
            text: panel.form.catalogError
            wrapMode: Text.Wrap
            color: App.theme.c.danger
            font { family: App.theme.v.bodyFont; pixelSize: 12 }
        }
    }
}
