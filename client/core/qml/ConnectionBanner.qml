import QtQuick
import QtQuick.Controls

// Shown while signed in and the realtime connection is not up.
Rectangle {
    id: banner
    objectName: "connectionBanner"
    property bool active: false
    property bool busy: false
    readonly property string status: App.connection.status
    readonly property bool connecting: status === "connecting"
    readonly property string note: connecting ? "sync" : "offline"

    visible: active && status !== "connected"
    height: visible ? 52 : 0
    color: App.theme.c.high
    border.color: App.theme.c["border-subtle"]

    onStatusChanged: if (status !== "connecting") busy = false

    Row {
        anchors { left: parent.left; leftMargin: 16; verticalCenter: parent.verticalCenter }
        spacing: 12
        Rectangle {
            width: 8; height: 8; radius: 4
            anchors.verticalCenter: parent.verticalCenter
            color: banner.connecting ? App.theme.c.warning : App.theme.c.danger
        }
        Column {
            Text {
                objectName: "connectionBannerTitle"
                text: App.i18n.t(banner.connecting ? "connection.reconnectingTitle" : "connection.disconnectedTitle")
                color: App.theme.c.text
                font { family: App.theme.v.displayFont; pixelSize: 13; weight: Font.Bold }
            }
            Text {
                objectName: "connectionBannerBody"
                text: App.i18n.t(banner.connecting ? "connection.reconnectingBody" : "connection.disconnectedBody")
                color: App.theme.c.muted
                font { family: App.theme.v.bodyFont; pixelSize: 12 }
            }
        }
    }

    Button {
        objectName: "reconnectButton"
        anchors { right: parent.right; rightMargin: 16; verticalCenter: parent.verticalCenter }
        enabled: !banner.connecting && !banner.busy
        text: App.i18n.t(banner.connecting || banner.busy ? "connection.connecting" : "connection.reconnect")
        topPadding: 6; bottomPadding: 6; leftPadding: 14; rightPadding: 14
        background: Rectangle {
            radius: App.theme.v.radii[1]
            color: parent.enabled ? App.theme.c.strongPrimary : App.theme.c.bright
        }
        contentItem: Text {
            text: parent.text
            color: parent.enabled ? App.theme.c["fg-on-accent"] : App.theme.c.muted
            font { family: App.theme.v.bodyFont; pixelSize: 13; weight: Font.DemiBold }
        }
        onClicked: {
            banner.busy = true
            App.reconnect()
        }
        Connections {
            target: App
            function onReconnectFinished() { banner.busy = false }
        }
    }
}
