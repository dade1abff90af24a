import QtQuick

// A full-width line one pixel high.
Rectangle {
    implicitHeight: 1
    height: 1
}
