import QtQuick
import Quorvi.Views

// The content of the "Quorvi Settings" window: the settings without the
// update section, a language change kept on this computer only.
Item {
    id: root

    required property QtObject appearance
    required property SettingsState settingsState

    width: 340
    height: 400

    PopoverPalette {
        id: theme
        dark: root.appearance ? root.appearance.dark : false
    }

    Rectangle {
        anchors.fill: parent
        color: theme.background
    }

    InlineSettingsView {
        objectName: "inlineSettings"
        anchors.fill: parent
        appearance: root.appearance
        settingsState: root.settingsState
    }
}
