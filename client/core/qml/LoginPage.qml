import QtQuick
import QtQuick.Controls

// Sign-in and registration: a hero column and the form card.
Rectangle {
    id: page
    objectName: "signInStage"
    color: App.theme.c.surface
    readonly property var form: App.login
    readonly property bool registering: form.mode === "register"

    Row {
        anchors.centerIn: parent
        spacing: 56

        // Hero
        Column {
            width: 360
            spacing: 14
            anchors.verticalCenter: parent.verticalCenter
            Rectangle {
                width: 44; height: 44; radius: 14
                color: App.theme.c.strongPrimary
                Text {
                    anchors.centerIn: parent
                    text: App.productName.charAt(0)
                    color: App.theme.c["fg-on-accent"]
                    font { family: App.theme.v.displayFont; pixelSize: 22; weight: Font.ExtraBold }
                }
            }
            Text {
                text: App.i18n.t("login.hero.product").toUpperCase()
                color: App.theme.c.primary
                font { family: App.theme.v.bodyFont; pixelSize: 11; weight: Font.Bold; letterSpacing: 1.2 }
            }
            Text {
                text: App.i18n.t("login.hero.title")
                color: App.theme.c.text
                font { family: App.theme.v.displayFont; pixelSize: 36; weight: Font.ExtraBold }
            }
            Text {
                width: parent.width
                text: App.i18n.t("login.hero.body")
                wrapMode: Text.Wrap
                color: App.theme.c.strongMuted
                font { family: App.theme.v.bodyFont; pixelSize: 14 }
                lineHeight: 1.5
            }
            Repeater {
                model: ["security", "chat", "voice"]
                delegate: Row {
                    spacing: 12
                    Text {
                        text: "0" + (index + 1)
                        color: App.theme.c.strongPrimary
                        font { family: App.theme.v.displayFont; pixelSize: 14; weight: Font.Bold }
                    }
                    Column {
                        width: 320
                        Text {
                            text: App.i18n.t("login.hero.feature." + modelData + ".title")
                            color: App.theme.c.text
                            font { family: App.theme.v.displayFont; pixelSize: 14; weight: Font.Bold }
                        }
                        Text {
                            width: parent.width
                            text: App.i18n.t("login.hero.feature." + modelData + ".body")
                            wrapMode: Text.Wrap
                            color: App.theme.c.muted
                            font { family: App.theme.v.bodyFont; pixelSize: 12 }
                        }
                    }
                }
            }
        }

        // Form card
        Rectangle {
            id: card
            width: 420
            height: formColumn.implicitHeight + 48
            radius: App.theme.v.radii[3]
            color: App.theme.c.high
            border.color: App.theme.c["border-subtle"]
            anchors.verticalCenter: parent.verticalCenter

            Column {
                id: formColumn
                anchors { left: parent.left; right: parent.right; top: parent.top; margins: 24 }
                spacing: 10

                Row {
                    spacing: 8
                    Rectangle {
                        width: pill.implicitWidth + 16; height: 22; radius: 11
                        color: App.theme.c["accent-subtle"]
                        Text {
                            id: pill
                            objectName: "loginModePill"
                            anchors.centerIn: parent
                            text: App.i18n.t(page.registering ? "login.mode.register" : "login.mode.welcomeBack")
                            color: App.theme.c.primary
                            font { family: App.theme.v.bodyFont; pixelSize: 11; weight: Font.Bold }
                        }
                    }
                    Text {
                        objectName: "loginVersion"
                        text: "v" + App.version
                        color: App.theme.c.muted
                        anchors.verticalCenter: parent.verticalCenter
                        font { family: App.theme.v.bodyFont; pixelSize: 11 }
                    }
                }
                Text {
                    objectName: "loginTitle"
                    text: App.i18n.t(page.registering ? "login.title.register" : "login.title.login")
                    color: App.theme.c.text
                    font { family: App.theme.v.displayFont; pixelSize: 22; weight: Font.ExtraBold }
                }
                Text {
                    width: parent.width
                    text: App.i18n.t(page.registering ? "login.subtitle.register" : "login.subtitle.login")
                    wrapMode: Text.Wrap
                    color: App.theme.c.muted
                    font { family: App.theme.v.bodyFont; pixelSize: 13 }
                }

                LabeledField {
                    visible: !page.registering
                    fieldName: "identifierField"
                    label: App.i18n.t("login.field.identifier")
                    placeholder: App.i18n.t("login.placeholder.identifier")
                    value: page.form.identifier
                    invalid: page.form.showValidation && !page.form.identifierValid
                    onEdited: (text) => page.form.identifier = text
                }
                LabeledField {
                    visible: page.registering
                    fieldName: "usernameField"
                    label: App.i18n.t("login.field.username")
                    placeholder: App.i18n.t("login.placeholder.username")
                    value: page.form.username
                    maxLength: 32
                    invalid: (page.form.showValidation || page.form.username.length > 0) && !page.form.usernameValid
                    hint: App.i18n.t("login.usernameHint")
                    onEdited: (text) => page.form.username = text
                }
                LabeledField {
                    visible: page.registering
                    fieldName: "displayNameField"
                    label: App.i18n.t("login.field.displayName")
                    placeholder: App.i18n.t("login.placeholder.displayName")
                    value: page.form.displayName
                    maxLength: 64
                    onEdited: (text) => page.form.displayName = text
                }
                LabeledField {
                    visible: page.registering
                    fieldName: "emailField"
                    label: App.i18n.t("login.field.email")
                    placeholder: App.i18n.t("login.placeholder.email")
                    value: page.form.email
                    invalid: page.form.showValidation && !page.form.emailValid
                    onEdited: (text) => page.form.email = text
                }
                LabeledField {
                    fieldName: "passwordField"
                    label: App.i18n.t("login.field.password")
                    placeholder: App.i18n.t(page.registering ? "login.placeholder.passwordRegister" : "login.placeholder.passwordLogin")
                    value: page.form.password
                    secret: true
                    invalid: page.form.showValidation && !page.form.passwordValid
                    onEdited: (text) => page.form.password = text
                    onAccepted: page.form.submit()
                }

                AgreementsPanel {
                    visible: page.registering
                    width: parent.width
                    form: page.form
                }

                Text {
                    objectName: "loginError"
                    visible: text.length > 0
                    width: parent.width
                    text: page.form.errorText
                    wrapMode: Text.Wrap
                    color: App.theme.c.danger
                    font { family: App.theme.v.bodyFont; pixelSize: 13 }
                }

                Button {
                    objectName: "submitButton"
                    width: parent.width
                    enabled: !page.form.busy
                    text: App.i18n.t(page.form.busy ? "login.submit.loading"
                                     : (page.registering ? "login.submit.register" : "login.submit.login"))
                    onClicked: page.form.submit()
                    topPadding: 10; bottomPadding: 10
                    background: Rectangle {
                        radius: App.theme.v.radii[1]
                        color: parent.enabled ? App.theme.c.strongPrimary : App.theme.c.bright
                    }
                    contentItem: Text {
                        text: parent.text
                        horizontalAlignment: Text.AlignHCenter
                        color: parent.enabled ? App.theme.c["fg-on-accent"] : App.theme.c.muted
                        font { family: App.theme.v.bodyFont; pixelSize: 14; weight: Font.Bold }
                    }
                }

                Row {
                    spacing: 0
                    Text {
                        text: App.i18n.t(page.registering ? "login.switch.loginPrefix" : "login.switch.registerPrefix")
                        color: App.theme.c.muted
                        font { family: App.theme.v.bodyFont; pixelSize: 13 }
                    }
                    Text {
                        objectName: "switchModeButton"
                        text: App.i18n.t(page.registering ? "login.switch.loginAction" : "login.switch.registerAction")
                        color: App.theme.c.strongPrimary
                        font { family: App.theme.v.bodyFont; pixelSize: 13; weight: Font.Bold }
                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: page.form.setMode(page.registering ? "login" : "register")
                        }
                    }
                }
            }
        }
    }

    LegalDocumentDialog {
        anchors.fill: parent
        form: page.form
    }
}
