import QtQuick

// An indeterminate progress spinner: eight spokes, the bright one going
// round. `size` is the drawn diameter.
Item {
    id: root

    property real size: 16
    property color color: "gray"
    property int phase: 0

    implicitWidth: size
    implicitHeight: size
    Accessible.role: Accessible.Animation
    Accessible.name: "Loading"
    Accessible.ignored: !visible

    Timer {
        interval: 90
        repeat: true
        running: root.visible
        onTriggered: root.phase = (root.phase + 1) % 8
    }

    Repeater {
        model: 8
        Rectangle {
            required property int index
            width: Math.max(1.5, root.size * 0.12)
            height: root.size * 0.3
            radius: width / 2
            color: root.color
            x: (root.size - width) / 2
            y: 0
            opacity: 0.25 + 0.75 * (((index - root.phase + 8) % 8) / 7)
            transform: Rotation {
                origin.x: width / 2
                origin.y: root.size / 2
                angle: index * 45
            }
        }
    }
}
