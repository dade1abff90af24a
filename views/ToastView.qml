import QtQuick

// A short message, white on dark: as wide as its text plus 20 on each side,
// 32 high.
Rectangle {
    id: root

    required property string message
    required property QtObject appearance
    property bool translucent: true

    implicitWidth: Math.ceil(label.implicitWidth) + 40
    implicitHeight: 32
    radius: 8
    color: Qt.rgba(0, 0, 0, 0.8)

    Accessible.role: Accessible.AlertMessage
    Accessible.name: root.message

    Text {
        id: label
        objectName: "message"
        x: 20
        anchors.verticalCenter: parent.verticalCenter
        text: root.message
        font.pixelSize: 12
        font.weight: Font.Medium
        color: "white"
        horizontalAlignment: Text.AlignHCenter
        Accessible.ignored: true
    }
}
