import QtQuick
import QtQuick.Controls

// The window's own title bar: brand, drag area and the three window buttons.
Rectangle {
    id: bar
    objectName: "titleBar"
    height: 38
    color: App.theme.c.surfaceLow

    property bool maximized: App.isWindowMaximized()
    property point pressPoint: Qt.point(-1, -1)
    readonly property int dragThreshold: 4

    Connections {
        target: App
        function onWindowResized() { bar.maximized = App.isWindowMaximized() }
    }

    // Press records the point; a move of 4 px or more on either axis with only the primary
    // button held starts a window drag; release or leaving forgets the point.
    MouseArea {
        id: dragArea
        objectName: "titleDragArea"
        anchors { left: parent.left; top: parent.top; bottom: parent.bottom; right: buttons.left }
        acceptedButtons: Qt.LeftButton
        hoverEnabled: true
        property bool dragStarted: false
        onPressed: (mouse) => { bar.pressPoint = Qt.point(mouse.x, mouse.y); dragStarted = false }
        onPositionChanged: (mouse) => {
            if (bar.pressPoint.x < 0 || mouse.buttons !== Qt.LeftButton || dragStarted)
                return
            if (Math.abs(mouse.x - bar.pressPoint.x) >= bar.dragThreshold
                    || Math.abs(mouse.y - bar.pressPoint.y) >= bar.dragThreshold) {
                dragStarted = true
                bar.pressPoint = Qt.point(-1, -1)
                App.startWindowDrag()
            }
        }
        onReleased: bar.pressPoint = Qt.point(-1, -1)
        onExited: bar.pressPoint = Qt.point(-1, -1)
        onDoubleClicked: { App.toggleMaximizeWindow(); bar.maximized = App.isWindowMaximized() }
    }

    Row {
        anchors { left: parent.left; leftMargin: 14; verticalCenter: parent.verticalCenter }
        spacing: 8
        Rectangle {
            width: 18; height: 18; radius: 6
            color: App.theme.c.strongPrimary
            anchors.verticalCenter: parent.verticalCenter
            Text {
                anchors.centerIn: parent
                text: "P"; color: App.theme.c["fg-on-accent"]
                font { family: App.theme.v.displayFont; pixelSize: 11; weight: Font.ExtraBold }
            }
        }
        Text {
            objectName: "titleBrand"
            text: App.productName
            color: App.theme.c.text
            font { family: App.theme.v.displayFont; pixelSize: 13; weight: Font.Bold }
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    Row {
        id: buttons
        anchors { right: parent.right; top: parent.top; bottom: parent.bottom }
        visible: App.insideHost
        WindowButton {
            objectName: "minimizeButton"; glyph: "\u2013"; label: "Küçült"
            onClicked: App.minimizeWindow()
        }
        WindowButton {
            objectName: "maximizeButton"; glyph: bar.maximized ? "\u2750" : "\u25a1"
            label: bar.maximized ? "Eski boyuta getir" : "Büyüt"
            onClicked: { App.toggleMaximizeWindow(); bar.maximized = App.isWindowMaximized() }
        }
        WindowButton {
            objectName: "closeButton"; glyph: "\u2715"; label: "Kapat"; danger: true
            onClicked: App.closeWindow()
        }
    }

    component WindowButton: AbstractButton {
        property string glyph
        property string label
        property bool danger: false
        width: 44; height: bar.height
        Accessible.name: label
        hoverEnabled: true
        background: Rectangle {
            color: parent.hovered ? (parent.danger ? App.theme.c.danger : App.theme.c.bright) : "transparent"
        }
        contentItem: Text {
            text: parent.glyph
            color: parent.hovered && parent.danger ? App.theme.c["danger-fg"] : App.theme.c.strongMuted
            horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter
            font.pixelSize: 13
        }
    }
}
