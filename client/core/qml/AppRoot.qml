import QtQuick
import QtQuick.Controls

// The root view: title bar, connection banner while signed in, the main stage (update
// gate, sign-in or workspace), then toasts above everything.
Rectangle {
    id: root
    objectName: "appRoot"
    color: App.theme.c.surface
    focus: true

    readonly property string stage: App.updateGatePhase !== "idle" ? "gate"
                                    : (App.signedIn ? "app-stage" : "login-stage")

    TitleBar {
        id: titleBar
        anchors { left: parent.left; right: parent.right; top: parent.top }
    }

    ConnectionBanner {
        id: banner
        anchors { left: parent.left; right: parent.right; top: titleBar.bottom }
        active: App.signedIn
    }

    Loader {
        id: mainStage
        objectName: "mainStage"
        property string stageClass: root.stage
        anchors { left: parent.left; right: parent.right; top: banner.bottom; bottom: parent.bottom }
        sourceComponent: root.stage === "gate" ? gateStage
                         : (root.stage === "app-stage" ? workspaceStage : loginStage)
    }

    Component { id: gateStage; Item { objectName: "updateGate" } }
    Component { id: workspaceStage; WorkspacePage {} }
    Component { id: loginStage; LoginPage {} }

    ToastView {
        anchors.fill: parent
        narrow: root.width <= 960
    }
}
