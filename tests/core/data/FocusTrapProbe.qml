import QtQuick
import QtQuick.Controls
import "qrc:/parlora/core/qml"

Item {
    id: probe
    objectName: "probe"
    width: 400; height: 300
    property int closeRequests: 0

    Button { id: opener; objectName: "opener"; text: "open"; x: 0; y: 0 }
    TextInputField { objectName: "field"; x: 0; y: 60; width: 200 }
    Rectangle { objectName: "plainArea"; x: 220; y: 60; width: 100; height: 40 }

    DialogFocusTrap {
        id: trap
        objectName: "trap"
        x: 0; y: 150; width: 400; height: 150
        onCloseRequested: { probe.closeRequests += 1; close() }
        Row {
            Button { objectName: "first"; text: "a"; activeFocusOnTab: true }
            Button { objectName: "disabled"; text: "x"; enabled: false; activeFocusOnTab: true }
            Button { objectName: "last"; text: "b"; activeFocusOnTab: true }
        }
    }
}
