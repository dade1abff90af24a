import QtQuick

// A soft shadow of a rounded rectangle: `target`, a sibling, with corners of
// `radius`, blurred by `blur` and moved down by `offsetY`. Drawn from one
// small image stretched around the target, so it costs no shader.
BorderImage {
    id: shadow

    required property Item target
    property real radius: 0
    property real blur: 0
    property color color: "black"
    property real offsetY: 0

    // As ShadowImageProvider::extent.
    readonly property int extent: Math.ceil(Math.min(Math.max(blur, 0), 200) * 1.5)
    readonly property int corner: Math.ceil(radius)

    x: target.x - extent
    y: target.y - extent + offsetY
    width: target.width + 2 * extent
    height: target.height + 2 * extent
    source: "image://shadow/" + radius + "," + blur + "?color=" + encodeURIComponent(color.toString())
    border.left: corner + extent
    border.right: corner + extent
    border.top: corner + extent
    border.bottom: corner + extent
    smooth: true
    cache: true
    Accessible.ignored: true
}
