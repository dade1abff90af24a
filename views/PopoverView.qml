import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Quorvi.Views

// The tray popover's content, 340 × 480: the sign-in form for a signed-out
// user, otherwise the Dictionary, Vault and Settings tabs with the account
// below; the version, the update check and Quit always at the bottom.
Item {
    id: root

    required property QtObject appearance
    required property PopoverState popoverState
    // The settings of the Settings tab: with the update checker, the vault
    // store and the account service.
    required property SettingsState settingsState
    // The Practice tab's queue and grades.
    required property PracticeState practiceState
    // The application's version and build; the version line is left out
    // when either is empty.
    required property string version
    required property string build

    readonly property bool signedIn: popoverState.authService ? popoverState.authService.isSignedIn : false

    // The popover's own size; the window may be shorter (see the scroller).
    implicitWidth: 340
    implicitHeight: 480

    // Escape that no field, list or recorder inside has taken closes the
    // popover; the root holds the focus when nothing else does.
    focus: true
    Keys.onEscapePressed: popoverState.closeRequested()

    PopoverPalette {
        id: theme
        dark: root.appearance ? root.appearance.dark : false
    }

    Rectangle {
        anchors.fill: parent
        color: theme.background
    }

    // On a screen too short for the popover (a small screen at a large
    // scale) the window is cut to the screen and the whole content scrolls.
    Flickable {
        id: scroller
        objectName: "popoverScroller"
        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: Math.max(height, root.implicitHeight)
        interactive: contentHeight > height
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: PopoverScrollBar {
            color: theme.mutedText
        }

        ColumnLayout {
            width: scroller.contentWidth
            height: scroller.contentHeight
            spacing: 0

            Loader {
                id: mainArea
                objectName: "mainArea"
                Layout.fillWidth: true
                Layout.fillHeight: true
                sourceComponent: root.signedIn ? signedInContent : signInContent
            }

            PopoverDivider {
                Layout.fillWidth: true
                color: theme.divider
            }

            // The footer.
            Item {
                id: footer
                objectName: "footer"
                Layout.fillWidth: true
                implicitHeight: Math.max(versionText.implicitHeight, updateButton.implicitHeight, quitText.implicitHeight) + 16

                Text {
                    id: versionText
                    objectName: "versionText"
                    anchors.left: parent.left
                    anchors.leftMargin: 14
                    anchors.verticalCenter: parent.verticalCenter
                    width: (footer.width - 28 - updateButton.width) / 2
                    visible: text.length > 0
                    text: root.version.length > 0 && root.build.length > 0 ? "v" + root.version + " (" + root.build + ")" : ""
                    color: theme.mutedText
                    font.pixelSize: 9
                    font.weight: theme.medium
                    elide: Text.ElideRight
                }
                CheckForUpdatesView {
                    id: updateButton
                    anchors.centerIn: parent
                    updater: root.settingsState.updater
                    colors: theme
                }
                Text {
                    id: quitText
                    objectName: "quitButton"
                    anchors.right: parent.right
                    anchors.rightMargin: 14
                    anchors.verticalCenter: parent.verticalCenter
                    width: (footer.width - 28 - updateButton.width) / 2
                    horizontalAlignment: Text.AlignRight
                    text: "Quit"
                    color: theme.secondaryText
                    font.pixelSize: 11
                    font.weight: theme.semibold
                    Accessible.role: Accessible.Button
                    Accessible.name: text
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root.popoverState.quit()
                    }
                }
            }
        }
    }

    Component {
        id: signInContent
        SignInView {
            objectName: "signInView"
            appearance: root.appearance
            authService: root.popoverState.authService
            homePage: root.popoverState.homePage
        }
    }

    Component {
        id: signedInContent
        ColumnLayout {
            objectName: "signedInContent"
            spacing: 0

            PopoverTabBar {
                Layout.fillWidth: true
                popoverState: root.popoverState
                dueCount: root.practiceState ? root.practiceState.dueCount : 0
                colors: theme
            }
            PopoverDivider {
                Layout.fillWidth: true
                color: theme.divider
            }
            Loader {
                objectName: "tabContent"
                focus: true
                Layout.fillWidth: true
                Layout.fillHeight: true
                sourceComponent: {
                    switch (root.popoverState.activeTab) {
                    case PopoverState.Vault:
                        return vaultTab
                    case PopoverState.Settings:
                        return settingsTab
                    case PopoverState.Practice:
                        return practiceTab
                    default:
                        return dictionaryTab
                    }
                }
            }
            PopoverDivider {
                Layout.fillWidth: true
                color: theme.divider
            }

            // The account.
            ColumnLayout {
                objectName: "accountSection"
                readonly property var auth: root.popoverState.authService
                readonly property bool hasUser: auth !== null && auth.userId.length > 0
                Layout.fillWidth: true
                Layout.leftMargin: 14
                Layout.rightMargin: 14
                Layout.topMargin: 10
                Layout.bottomMargin: 10
                spacing: 6

                RowLayout {
                    Layout.fillWidth: true
                    visible: parent.hasUser
                    spacing: 8
                    Symbol {
                        name: "person.circle.fill"
                        color: theme.accent
                        size: 14
                    }
                    Text {
                        objectName: "accountEmail"
                        Layout.fillWidth: true
                        text: root.popoverState.authService.email.length > 0 ? root.popoverState.authService.email : "Signed in"
                        color: theme.primaryText
                        font.pixelSize: 11
                        font.weight: theme.medium
                        elide: Text.ElideRight
                    }
                    Text {
                        objectName: "signOutButton"
                        text: "Sign Out"
                        color: theme.red
                        font.pixelSize: 10
                        font.weight: theme.semibold
                        Accessible.role: Accessible.Button
                        Accessible.name: text
                        MouseArea {
                            anchors.fill: parent
                            anchors.margins: -4
                            cursorShape: Qt.PointingHandCursor
                            onClicked: root.popoverState.signOut()
                        }
                    }
                }
                Text {
                    objectName: "signInNotKept"
                    Layout.fillWidth: true
                    visible: parent.hasUser && parent.auth.signInForgottenAtQuit
                    text: "This sign-in is not remembered: the desktop's keyring did not keep it. Quorvi will ask you to sign in again after it quits."
                    color: theme.orange
                    font.pixelSize: 10
                    font.weight: theme.medium
                    wrapMode: Text.WordWrap
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                RowLayout {
                    Layout.fillWidth: true
                    visible: parent.hasUser
                    spacing: 10
                    Row {
                        spacing: 4
                        Symbol {
                            anchors.verticalCenter: parent.verticalCenter
                            name: "flame.fill"
                            color: theme.orange
                            size: 10
                            bold: true
                        }
                        Text {
                            objectName: "streak"
                            anchors.verticalCenter: parent.verticalCenter
                            text: String(root.popoverState.streak)
                            color: theme.orange
                            font.pixelSize: 11
                            font.weight: theme.heavy
                        }
                    }
                    Item { Layout.fillWidth: true }
                    Item {
                        objectName: "openWebButton"
                        implicitWidth: openWebLabel.implicitWidth
                        implicitHeight: openWebLabel.implicitHeight
                        Accessible.role: Accessible.Link
                        Accessible.name: "Open Web"
                        Row {
                            id: openWebLabel
                            spacing: 3
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: "Open Web"
                                color: theme.accent
                                font.pixelSize: 10
                                font.weight: theme.bold
                            }
                            Symbol {
                                anchors.verticalCenter: parent.verticalCenter
                                name: "arrow.up.right"
                                color: theme.accent
                                size: 8
                                bold: true
                            }
                        }
                        MouseArea {
                            anchors.fill: parent
                            anchors.margins: -4
                            cursorShape: Qt.PointingHandCursor
                            onClicked: root.popoverState.openHomePage()
                        }
                    }
                }
            }
        }
    }

    Component {
        id: dictionaryTab
        DictionaryTab {
            objectName: "dictionaryTab"
            popoverState: root.popoverState
            colors: theme
        }
    }

    Component {
        id: vaultTab
        VaultView {
            objectName: "vaultView"
            appearance: root.appearance
            words: root.popoverState.vaultWords
            isLoading: root.popoverState.vaultIsLoading
            firestoreService: root.popoverState.firestoreService
            audioService: root.popoverState.audioService
            exporter: root.popoverState.vaultExport
        }
    }

    Component {
        id: practiceTab
        PracticeView {
            objectName: "practiceView"
            appearance: root.appearance
            practiceState: root.practiceState
        }
    }

    Component {
        id: settingsTab
        InlineSettingsView {
            objectName: "inlineSettings"
            appearance: root.appearance
            settingsState: root.settingsState
            version: root.version
        }
    }
}
