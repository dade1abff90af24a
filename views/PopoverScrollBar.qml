import QtQuick
import QtQuick.Controls.Basic

// A thin overlay scroll indicator, shown while the content is larger than
// its view.
ScrollBar {
    id: bar

    property color color: "gray"

    policy: size < 1.0 ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
    padding: 2
    implicitWidth: 9
    minimumSize: 0.06
    background: null
    contentItem: Rectangle {
        implicitWidth: 5
        radius: width / 2
        color: bar.color
        opacity: bar.pressed ? 0.75 : (bar.hovered ? 0.6 : 0.4)
    }
}
