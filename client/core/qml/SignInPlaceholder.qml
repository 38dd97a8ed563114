import QtQuick

// The sign-in stage until the sign-in screen arrives.
Rectangle {
    objectName: "signInStage"
    color: App.theme.c.surface
    Rectangle {
        anchors.centerIn: parent
        width: 440; height: 240
        radius: App.theme.v.radii[3]
        color: App.theme.c.high
        border.color: App.theme.c["border-subtle"]
        Placeholder {
            anchors.fill: parent
            kicker: App.i18n.t("login.hero.product")
            title: App.i18n.t("login.title.login")
            body: App.i18n.t("login.subtitle.login") + "\nv" + App.version
        }
    }
}
