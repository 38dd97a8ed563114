import QtQuick
import QtQuick.Controls

// The signed-in workspace: rail, side column, center, right column.
Item {
    id: page
    objectName: "workspacePage"

    // Column widths by window width.
    readonly property int railWidth: width <= 960 ? 68 : 76
    readonly property int sideWidth: width <= 960 ? 196 : (width <= 1380 ? 232 : 248)
    readonly property bool membersVisible: width > 1200
    readonly property int membersWidth: membersVisible ? (width <= 1380 ? 232 : 252) : 0
    readonly property bool serverWorkspace: App.workspace.activeWorkspace === "server"
    // Filled by the server directory once it exists.
    property bool hasActiveServer: false
    // The topic of the server's first text channel that has one; empty for the default text.
    property string focusText: ""
    property bool loading: false

    Rectangle {
        id: rail
        objectName: "workspace-rail"
        width: page.railWidth
        anchors { left: parent.left; top: parent.top; bottom: parent.bottom }
        color: App.theme.c.surfaceLow
        AbstractButton {
            objectName: "openSettingsButton"
            anchors { horizontalCenter: parent.horizontalCenter; bottom: parent.bottom; bottomMargin: 16 }
            width: 44; height: 44
            Accessible.name: App.i18n.t("common.settings")
            hoverEnabled: true
            background: Rectangle { radius: 14; color: parent.hovered ? App.theme.c.bright : App.theme.c.panel }
            contentItem: Text {
                text: "\u2699"; color: App.theme.c.strongMuted
                horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter
                font.pixelSize: 20
            }
            onClicked: settingsDialog.open()
        }
    }

    Rectangle {
        id: side
        objectName: "workspace-side-column"
        width: page.sideWidth
        anchors { left: rail.right; top: parent.top; bottom: parent.bottom }
        color: App.theme.c.panel
        Placeholder {
            objectName: "channelPlaceholder"
            anchors.fill: parent
            kicker: App.i18n.t("app.page.channelPlaceholder.kicker")
            title: App.i18n.t("app.page.channelPlaceholder.title")
            body: App.i18n.t("app.page.channelPlaceholder.body")
        }
    }

    Rectangle {
        id: center
        objectName: "workspace-center"
        anchors { left: side.right; right: members.left; top: parent.top; bottom: parent.bottom }
        color: App.theme.c.surface

        Placeholder {
            objectName: "emptyState"
            visible: page.serverWorkspace && !page.hasActiveServer
            anchors { fill: parent; leftMargin: 48; rightMargin: 48 }
            kicker: App.i18n.t("empty.kicker")
            title: App.i18n.t("empty.title")
            body: App.i18n.t("empty.body")
            Button {
                objectName: "addServerButton"
                text: App.i18n.t("empty.addServer")
                topPadding: 8; bottomPadding: 8; leftPadding: 16; rightPadding: 16
                background: Rectangle { radius: App.theme.v.radii[1]; color: App.theme.c.strongPrimary }
                contentItem: Text {
                    text: parent.text
                    color: App.theme.c["fg-on-accent"]
                    font { family: App.theme.v.bodyFont; pixelSize: 13; weight: Font.DemiBold }
                }
            }
        }

        Placeholder {
            objectName: "waitingPanel"
            visible: page.serverWorkspace && page.hasActiveServer
            anchors { fill: parent; leftMargin: 48; rightMargin: 48 }
            kicker: App.i18n.t("app.page.channelContent.readyKicker")
            title: App.i18n.t("app.page.channelContent.waitingTitle")
            body: App.i18n.t("app.page.channelContent.waitingBody")
            Rectangle {
                objectName: "focusCard"
                width: Math.min(parent.width, 420); height: focusBody.implicitHeight + 24
                radius: App.theme.v.radii[2]
                color: App.theme.c.high
                border.color: App.theme.c["border-faint"]
                Placeholder {
                    id: focusBody
                    anchors.fill: parent
                    implicitHeight: 110
                    kicker: App.i18n.t("app.page.channelContent.focusKicker")
                    title: App.i18n.t("app.page.channelContent.noActiveChannel")
                    body: page.focusText.length > 0 ? page.focusText : App.i18n.t("app.page.serverFocusDefault")
                }
            }
        }

        Rectangle {
            objectName: "loadingCard"
            visible: page.loading
            anchors.centerIn: parent
            width: 420; height: 200
            radius: App.theme.v.radii[3]
            color: App.theme.c.high
            Placeholder {
                anchors.fill: parent
                kicker: App.i18n.t("app.page.loading.kicker")
                title: App.i18n.t("app.page.loading.title")
                body: App.i18n.t("app.page.loading.body") + "\n" + App.i18n.t("app.page.loading.status")
            }
        }
    }

    Rectangle {
        id: members
        objectName: "members-panel"
        visible: page.membersVisible
        width: page.membersWidth
        anchors { right: parent.right; top: parent.top; bottom: parent.bottom }
        color: App.theme.c.panel
        Placeholder {
            objectName: "memberPlaceholder"
            anchors.fill: parent
            title: App.i18n.t("app.page.memberPlaceholder.title")
            body: App.i18n.t("app.page.memberPlaceholder.body")
        }
    }

    SettingsDialog {
        id: settingsDialog
        anchors.fill: parent
    }
}
