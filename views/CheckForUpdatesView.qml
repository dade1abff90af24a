import QtQuick

// "Check for Updates": starts a check the user asked for; disabled while the
// update checker cannot check (no feed, or a check running).
Text {
    id: root

    property QtObject updater: null
    property PopoverPalette colors: PopoverPalette {}
    readonly property bool canCheckForUpdates: updater !== null && updater.canCheckForUpdates

    objectName: "checkForUpdates"
    text: "Check for Updates"
    color: colors.accent
    opacity: canCheckForUpdates ? 1.0 : 0.4
    font.pixelSize: 11
    font.weight: colors.semibold
    wrapMode: Text.NoWrap
    Accessible.role: Accessible.Button
    Accessible.name: text

    MouseArea {
        anchors.fill: parent
        enabled: root.canCheckForUpdates
        cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: root.updater.checkForUpdates()
    }
}
