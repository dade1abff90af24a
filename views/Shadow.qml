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
    // The item whose edges are the window's: the shadow fades out before
    // them instead of being cut off.
    property Item window: null

    // As ShadowImageProvider::extent and ::border.
    readonly property int extent: Math.ceil(Math.min(Math.max(blur, 0), 64) * 1.5)
    readonly property int edge: Math.max(Math.ceil(Math.min(Math.max(radius, 0), 100)), extent) + extent

    x: target.x - extent
    y: target.y - extent + offsetY
    width: target.width + 2 * extent
    height: target.height + 2 * extent
    // Room beyond the reach makes no difference: clamped, the few images
    // there are stay in the cache, while items settle into place too.
    readonly property string room: window
        ? [target.x, target.y + offsetY, window.width - target.x - target.width,
           window.height - target.y - target.height - offsetY]
            .map(v => Math.max(0, Math.min(extent, Math.round(v)))).join(",")
        : "-1,-1,-1,-1"
    // Qt shows a provider's image at its size divided by the screen's pixel
    // ratio: the provider draws it that many times over.
    source: "image://shadow/" + radius + "," + blur + "," + room + "?color=" + encodeURIComponent(color.toString())
            + (Screen.devicePixelRatio > 1 ? "&scale=" + Screen.devicePixelRatio : "")
    border.left: edge
    border.right: edge
    border.top: edge
    border.bottom: edge
    smooth: true
    cache: true
    Accessible.ignored: true
}
