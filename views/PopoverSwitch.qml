import QtQuick
import QtQuick.Controls.Basic

// A switch drawn at three quarters of its natural size, around its centre,
// keeping its natural size in the layout.
Switch {
    id: control

    property PopoverPalette colors: PopoverPalette {}

    padding: 0
    spacing: 0
    text: ""
    scale: 0.75
    focusPolicy: Qt.TabFocus
    implicitWidth: 38
    implicitHeight: 22
    indicator: Rectangle {
        implicitWidth: 38
        implicitHeight: 22
        radius: height / 2
        color: control.checked ? control.colors.accent : control.colors.switchOff
        Behavior on color { ColorAnimation { duration: 120 } }

        Rectangle {
            width: 20
            height: 20
            radius: 10
            y: 1
            x: control.checked ? parent.width - width - 1 : 1
            color: "white"
            border.width: 0.5
            border.color: Qt.rgba(0, 0, 0, 0.08)
            Behavior on x { NumberAnimation { duration: 120; easing.type: Easing.InOutQuad } }
        }
    }
    contentItem: Item {}
}
