import QtQuick

// One bar of the loading skeleton: a rounded bar with a highlight that
// sweeps across it from left to right as `shimmerOffset` runs.
Item {
    id: bar

    // The widest the bar gets; Infinity is as wide as its parent offers.
    property real maxWidth: Infinity
    property real barHeight: 10
    property real radius: 4
    property color baseColor: "gray"
    property color shimmerColor: "white"
    // The highlight's left edge, in bar widths from the bar's left edge:
    // swept from -1 to 1.5 by the skeleton, for all its bars at once.
    property real shimmerOffset: -1.0

    // The highlight is this share of the bar's width: clear, shimmer, clear.
    readonly property real highlightWidth: 0.6

    width: Math.min(parent ? parent.width : maxWidth, maxWidth)
    height: barHeight
    Accessible.ignored: true

    // The highlight's strength at `p` (0 = left edge, 1 = right edge): it
    // rises from nothing to full over its first half and falls back over
    // the second.
    function strength(p) {
        const t = (p - shimmerOffset) / highlightWidth;
        if (t <= 0 || t >= 1)
            return 0;
        return t < 0.5 ? 2 * t : 2 * (1 - t);
    }
    function clamped(p) {
        return Math.max(0, Math.min(1, p));
    }
    function shimmerAt(p) {
        return Qt.rgba(shimmerColor.r, shimmerColor.g, shimmerColor.b, shimmerColor.a * strength(p));
    }

    Rectangle {
        anchors.fill: parent
        radius: bar.radius
        color: bar.baseColor
    }
    // The gradient's stops sit where the highlight bends, clamped to the
    // bar: between them the colour is linear, so this is the highlight cut
    // to the bar's rounded shape exactly.
    Rectangle {
        anchors.fill: parent
        radius: bar.radius
        visible: bar.shimmerOffset + bar.highlightWidth > 0 && bar.shimmerOffset < 1
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: bar.shimmerAt(0) }
            GradientStop { position: bar.clamped(bar.shimmerOffset); color: bar.shimmerAt(bar.clamped(bar.shimmerOffset)) }
            GradientStop {
                position: bar.clamped(bar.shimmerOffset + bar.highlightWidth / 2)
                color: bar.shimmerAt(bar.clamped(bar.shimmerOffset + bar.highlightWidth / 2))
            }
            GradientStop {
                position: bar.clamped(bar.shimmerOffset + bar.highlightWidth)
                color: bar.shimmerAt(bar.clamped(bar.shimmerOffset + bar.highlightWidth))
            }
            GradientStop { position: 1; color: bar.shimmerAt(1) }
        }
    }
}
