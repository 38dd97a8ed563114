import QtQuick
import QtQuick.Controls

// A label, a text field and an optional hint that turns red while the value is invalid.
Column {
    id: root
    property string fieldName
    property string label
    property string placeholder
    property string value
    property string hint
    property bool invalid: false
    property bool secret: false
    property int maxLength: 32767
    signal edited(string text)
    signal accepted()

    width: parent ? parent.width : 300
    spacing: 4

    Text {
        text: root.label
        color: App.theme.c.strongMuted
        font { family: App.theme.v.bodyFont; pixelSize: 12; weight: Font.DemiBold }
    }
    TextInputField {
        objectName: root.fieldName
        width: root.width
        text: root.value
        placeholderText: root.placeholder
        maximumLength: root.maxLength
        echoMode: root.secret ? TextInput.Password : TextInput.Normal
        property bool invalid: root.invalid
        onTextEdited: root.edited(text)
        onAccepted: root.accepted()
        background: Rectangle {
            radius: App.theme.v.radii[1]
            color: App.theme.c.highest
            border.color: root.invalid ? App.theme.c.danger
                          : (parent.activeFocus ? App.theme.c.focus : App.theme.c["border-subtle"])
        }
    }
    Text {
        objectName: root.fieldName + "Hint"
        visible: root.hint.length > 0
        width: root.width
        text: root.hint
        wrapMode: Text.Wrap
        color: root.invalid ? App.theme.c.danger : App.theme.c.muted
        font { family: App.theme.v.bodyFont; pixelSize: 11 }
    }
}
