import QtQuick

// A system symbol in a colour, at a size in logical pixels (the symbols'
// point sizes map one to one).
Image {
    id: root

    property string name
    property color color: "black"
    property real size: 12
    property bool bold: false

    width: size
    height: size
    // Qt asks the provider for this size times the screen's pixel ratio.
    sourceSize: Qt.size(Math.ceil(size), Math.ceil(size))
    source: name.length > 0 ? "image://symbol/" + name + "?color=" + encodeURIComponent(color.toString())
                              + (bold ? "&weight=bold" : "") : ""
    fillMode: Image.PreserveAspectFit
    smooth: true
    cache: true
    asynchronous: false
    Accessible.ignored: true
}
