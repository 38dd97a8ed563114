import QtQuick

// A quiet card for a region that has nothing to show yet: kicker, title, body.
Item {
    id: card
    property string kicker
    property string title
    property string body
    default property alias extra: extras.data

    Column {
        anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: 20 }
        spacing: 8
        Text {
            objectName: card.objectName + "Kicker"
            visible: text.length > 0
            text: card.kicker.toUpperCase()
            color: App.theme.c.primary
            font { family: App.theme.v.bodyFont; pixelSize: 10; weight: Font.Bold; letterSpacing: 1.2 }
        }
        Text {
            objectName: card.objectName + "Title"
            width: parent.width
            text: card.title
            wrapMode: Text.Wrap
            color: App.theme.c.text
            font { family: App.theme.v.displayFont; pixelSize: 16; weight: Font.Bold }
        }
        Text {
            objectName: card.objectName + "Body"
            width: parent.width
            text: card.body
            wrapMode: Text.Wrap
            color: App.theme.c.muted
            lineHeight: 1.5
            font { family: App.theme.v.bodyFont; pixelSize: 13 }
        }
        Item { id: extras; width: parent.width; height: childrenRect.height }
    }
}
