import QtQuick

// The floating "Look up" button: a pill in the accent colour with the logo
// and the words "Look up", exactly as large as its window (96 x 30).
Item {
    id: root

    // The text the button stands for; not shown.
    required property string word
    required property QtObject appearance
    property bool translucent: true
    property bool isHovering: hover.hovered

    signal tapped()

    implicitWidth: 96
    implicitHeight: 30

    Accessible.role: Accessible.Button
    Accessible.name: "Look up"
    Accessible.description: root.word
    Accessible.onPressAction: root.tapped()

    Rectangle {
        id: pill
        objectName: "pill"
        anchors.fill: parent
        radius: 20
        // Hovering switches the colour at once.
        color: root.isHovering ? Qt.rgba(0.26, 0.22, 0.79, 1) : Qt.rgba(0.31, 0.27, 0.90, 1)

        Row {
            anchors.centerIn: parent
            spacing: 6

            Image {
                objectName: "logo"
                anchors.verticalCenter: parent.verticalCenter
                width: 16
                height: 16
                sourceSize: Qt.size(16, 16)
                source: "qrc:/Quorvi/Views/logo.svg"
                fillMode: Image.PreserveAspectFit
                smooth: true
                // A logo that does not load leaves no gap.
                visible: status === Image.Ready
                Accessible.ignored: true
            }
            Text {
                objectName: "label"
                anchors.verticalCenter: parent.verticalCenter
                text: "Look up"
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: "white"
                Accessible.ignored: true
            }
        }
    }

    HoverHandler {
        id: hover
    }
    TapHandler {
        onTapped: root.tapped()
    }
}
