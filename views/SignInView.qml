import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Quorvi.Views

// Signing in, with an email address and a password or with a Google
// account. The account service signs in and words the errors; this form
// starts it and shows that it runs.
Item {
    id: root

    required property QtObject appearance
    required property QtObject authService
    required property url homePage
    property alias form: form

    // The account service reports a signed-in user.
    signal dismissed()

    implicitWidth: 340

    PopoverPalette {
        id: theme
        dark: root.appearance ? root.appearance.dark : false
    }

    SignInForm {
        id: form
        authService: root.authService
        homePage: root.homePage
        onDismissRequested: root.dismissed()
    }

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 28
        anchors.rightMargin: 28
        anchors.verticalCenter: parent.verticalCenter
        spacing: 18

        PopoverLogo {
            Layout.alignment: Qt.AlignHCenter
            size: 56
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            Text {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: "Sign in to Quorvi"
                color: theme.primaryText
                font.pixelSize: 17
                font.weight: theme.heavy
            }
            Text {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: "Your vocabulary, everywhere"
                color: theme.secondaryText
                font.pixelSize: 12
                font.weight: theme.medium
            }
        }

        Rectangle {
            id: googleButton
            objectName: "googleButton"
            enabled: form.canUseGoogle
            Layout.fillWidth: true
            implicitHeight: googleRow.implicitHeight + 20
            radius: 12
            color: theme.card
            border.width: 1.5
            border.color: theme.divider
            Accessible.role: Accessible.Button
            Accessible.name: "Continue with Google"

            Row {
                id: googleRow
                anchors.centerIn: parent
                spacing: 8
                Item {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 16
                    height: 16
                    PopoverSpinner {
                        objectName: "googleSpinner"
                        anchors.centerIn: parent
                        visible: form.isGoogleLoading
                        size: 11
                        color: theme.primaryText
                    }
                    Symbol {
                        anchors.centerIn: parent
                        visible: !form.isGoogleLoading
                        name: "g.circle.fill"
                        color: theme.primaryText
                        size: 16
                        bold: true
                    }
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Continue with Google"
                    color: theme.primaryText
                    font.pixelSize: 13
                    font.weight: theme.bold
                }
            }
            MouseArea {
                anchors.fill: parent
                enabled: googleButton.enabled
                cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                onClicked: form.signInWithGoogle()
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 1
                color: theme.divider
            }
            Text {
                text: "or"
                color: theme.secondaryText
                font.pixelSize: 10
                font.weight: theme.semibold
            }
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 1
                color: theme.divider
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 10
            FormField {
                id: emailField
                objectName: "emailField"
                placeholderText: "Email"
                inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                text: form.email
                onTextEdited: form.email = text
                KeyNavigation.tab: passwordField
            }
            FormField {
                id: passwordField
                objectName: "passwordField"
                placeholderText: "Password"
                echoMode: TextInput.Password
                inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
                text: form.password
                onTextEdited: form.password = text
                onAccepted: form.returnPressed()
            }
        }

        Text {
            objectName: "signInError"
            Layout.fillWidth: true
            visible: form.hasErrorMessage
            text: form.errorMessage
            color: theme.red
            font.pixelSize: 11
            font.weight: theme.medium
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }

        Item {
            id: signInButton
            objectName: "signInButton"
            enabled: form.canSignIn
            Layout.fillWidth: true
            implicitHeight: signInRow.implicitHeight + 20
            opacity: form.fieldsFilled ? 1.0 : 0.6
            Accessible.role: Accessible.Button
            Accessible.name: "Sign In"

            Shadow {
                target: signInBackground
                radius: 12
                blur: 8
                offsetY: 4
                color: Qt.rgba(0.31, 0.27, 0.90, 0.25)
            }
            Rectangle {
                id: signInBackground
                width: parent.width
                height: parent.height
                radius: 12
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0.0; color: Qt.rgba(0.31, 0.27, 0.82, 1) }
                    GradientStop { position: 1.0; color: Qt.rgba(0.44, 0.36, 0.83, 1) }
                }
            }
            Row {
                id: signInRow
                anchors.centerIn: parent
                spacing: 6
                PopoverSpinner {
                    objectName: "signInSpinner"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: form.isLoading
                    size: 11
                    color: "white"
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Sign In"
                    color: "white"
                    font.pixelSize: 13
                    font.weight: theme.bold
                }
            }
            MouseArea {
                anchors.fill: parent
                enabled: signInButton.enabled
                cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                onClicked: form.submit()
            }
        }

        Row {
            Layout.alignment: Qt.AlignHCenter
            spacing: 4
            Text {
                text: "Don't have an account?"
                color: theme.secondaryText
                font.pixelSize: 11
                font.weight: theme.medium
            }
            Text {
                objectName: "signUpLink"
                text: "Sign up"
                color: theme.accent
                font.pixelSize: 11
                font.weight: theme.bold
                Accessible.role: Accessible.Link
                Accessible.name: text
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: form.openSignUp()
                }
            }
        }
    }

    component FormField: TextField {
        Layout.fillWidth: true
        leftPadding: 12
        rightPadding: 12
        topPadding: 9
        bottomPadding: 9
        color: theme.primaryText
        placeholderTextColor: theme.mutedText
        selectionColor: theme.accentAt(0.3, 0.5)
        selectedTextColor: theme.primaryText
        font.pixelSize: 13
        font.weight: theme.medium
        selectByMouse: true
        background: Rectangle {
            radius: 10
            color: theme.raised
            border.width: 1
            border.color: theme.fieldBorder
        }
    }
}
