import QtQuick
import QtQuick.Controls

// The settings dialog. Tabs join as their features arrive; "Security" lists signed-in devices.
Item {
    id: overlay
    objectName: "settingsDialog"
    property bool opened: false
    property string tab: "security"
    visible: opened

    function open() { opened = true; if (tab === "security") App.devices.load() }
    function close() { opened = false }

    Rectangle { anchors.fill: parent; color: App.theme.c["bg-overlay"]; MouseArea { anchors.fill: parent; onClicked: overlay.close() } }

    DialogFocusTrap {
        id: trap
        opened: overlay.opened
        anchors.centerIn: parent
        width: Math.min(overlay.width - 80, 820); height: Math.min(overlay.height - 80, 560)
        onCloseRequested: overlay.close()
        onOpenedChanged: if (opened) Qt.callLater(open)

        Rectangle { anchors.fill: parent; radius: App.theme.v.radii[3]; color: App.theme.c.high; border.color: App.theme.c["border-subtle"] }

        Column {
            id: nav
            anchors { left: parent.left; top: parent.top; bottom: parent.bottom; margins: 20 }
            width: 170
            spacing: 6
            Text { text: App.i18n.t("settings.kicker").toUpperCase(); color: App.theme.c.primary; font { pixelSize: 10; weight: Font.Bold; family: App.theme.v.bodyFont } }
            Text { text: App.i18n.t("settings.title"); color: App.theme.c.text; font { pixelSize: 18; weight: Font.Bold; family: App.theme.v.displayFont } }
            Rectangle {
                width: nav.width; height: 32; radius: App.theme.v.radii[1]
                color: overlay.tab === "security" ? App.theme.c.bright : "transparent"
                Text { anchors.left: parent.left; anchors.leftMargin: 10; anchors.verticalCenter: parent.verticalCenter; text: App.i18n.t("settings.nav.security"); color: App.theme.c.text; font { pixelSize: 13; family: App.theme.v.bodyFont } }
            }
        }

        Column {
            id: security
            objectName: "securityTab"
            anchors { left: nav.right; right: parent.right; top: parent.top; margins: 24 }
            spacing: 8
            Text { text: App.i18n.t("settings.security.kicker").toUpperCase(); color: App.theme.c.primary; font { pixelSize: 10; weight: Font.Bold; family: App.theme.v.bodyFont } }
            Text { objectName: "securityTitle"; text: App.i18n.t("settings.security.title"); color: App.theme.c.text; font { pixelSize: 18; weight: Font.Bold; family: App.theme.v.displayFont } }
            Text { width: parent.width; wrapMode: Text.Wrap; text: App.i18n.t("settings.security.subtitle"); color: App.theme.c.muted; font { pixelSize: 13; family: App.theme.v.bodyFont } }
            Item { width: 1; height: 8 }
            Row {
                width: parent.width
                Column {
                    width: parent.width - revokeOthers.width
                    Text { text: App.i18n.t("settings.security.sessionsTitle"); color: App.theme.c.text; font { pixelSize: 14; weight: Font.Bold; family: App.theme.v.displayFont } }
                    Text { width: parent.width; wrapMode: Text.Wrap; text: App.i18n.t("settings.security.sessionsSubtitle"); color: App.theme.c.muted; font { pixelSize: 12; family: App.theme.v.bodyFont } }
                }
                Button {
                    id: revokeOthers
                    objectName: "revokeOthersButton"
                    enabled: App.devices.canRevokeOthers
                    text: App.i18n.t(App.devices.revokingOthers ? "settings.security.revokingOthers" : "settings.security.revokeOthers")
                    onClicked: App.devices.revokeOthers()
                }
            }
            Text {
                objectName: "sessionsStatus"
                visible: text.length > 0
                width: parent.width
                wrapMode: Text.Wrap
                text: App.devices.errorText.length > 0 ? App.devices.errorText
                      : (App.devices.loading && !App.devices.loaded ? App.i18n.t("common.loading")
                      : (App.devices.loaded && App.devices.rows.length === 0 ? App.i18n.t("settings.security.empty") : ""))
                color: App.devices.errorText.length > 0 ? App.theme.c.danger : App.theme.c.muted
                font { pixelSize: 13; family: App.theme.v.bodyFont }
            }
            Repeater {
                model: App.devices.errorText.length > 0 ? [] : App.devices.rows
                delegate: Rectangle {
                    objectName: "session-" + modelData.id
                    width: security.width; height: 56
                    radius: App.theme.v.radii[1]
                    color: modelData.isCurrent ? App.theme.c["accent-subtle"] : App.theme.c.panel
                    Column {
                        anchors { left: parent.left; leftMargin: 12; verticalCenter: parent.verticalCenter; right: revoke.left }
                        Text { width: parent.width; elide: Text.ElideRight; text: modelData.label; color: App.theme.c.text; font { pixelSize: 13; weight: Font.DemiBold; family: App.theme.v.bodyFont } }
                        Text { width: parent.width; elide: Text.ElideRight; text: modelData.detail; color: App.theme.c.muted; font { pixelSize: 11; family: App.theme.v.bodyFont } }
                    }
                    Button {
                        id: revoke
                        objectName: "revoke-" + modelData.id
                        visible: !modelData.isCurrent
                        enabled: App.devices.revokingId !== modelData.id
                        anchors { right: parent.right; rightMargin: 10; verticalCenter: parent.verticalCenter }
                        text: App.i18n.t(App.devices.revokingId === modelData.id ? "settings.security.revoking" : "settings.security.revoke")
                        onClicked: App.devices.revoke(modelData.id)
                    }
                }
            }
        }

        Button {
            objectName: "settingsClose"
            anchors { right: parent.right; top: parent.top; margins: 12 }
            text: App.i18n.t("settings.close")
            onClicked: overlay.close()
        }
    }
}
