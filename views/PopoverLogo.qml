import QtQuick

// Quorvi's logo tile filling `size` × `size`: the drawing's margin around
// its rounded tile is cut away. Nothing is drawn when it does not load.
Item {
    id: root

    property real size: 56

    implicitWidth: size
    implicitHeight: size
    visible: image.status === Image.Ready
    clip: true

    Image {
        id: image
        // The tile is 112 of the drawing's 128 units, inset by 8.
        readonly property real scaleFactor: root.size / 112
        x: -8 * scaleFactor
        y: -8 * scaleFactor
        width: 128 * scaleFactor
        height: 128 * scaleFactor
        sourceSize: Qt.size(Math.ceil(width), Math.ceil(height))
        source: "qrc:/Quorvi/Views/logo.svg"
        smooth: true
        asynchronous: false
        Accessible.ignored: true
    }
}
