import QtQuick

// The colours, weights and fonts of every view (the definition card, the
// popover, the vault, the settings and the sign-in form), in the light or
// the dark appearance.
QtObject {
    property bool dark: false

    function pair(light, darkValue) { return dark ? darkValue : light }

    readonly property color background: pair(Qt.rgba(0.97, 0.98, 0.99, 1), Qt.rgba(0.06, 0.06, 0.09, 1))
    readonly property color divider: pair(Qt.rgba(0.87, 0.89, 0.91, 1), Qt.rgba(1, 1, 1, 0.08))
    readonly property color tabBar: pair(Qt.rgba(0.94, 0.95, 0.96, 1), Qt.rgba(1, 1, 1, 0.04))
    readonly property color raised: pair("white", Qt.rgba(0.13, 0.13, 0.16, 1))
    readonly property color fieldBorder: pair(Qt.rgba(0.82, 0.84, 0.91, 1), Qt.rgba(1, 1, 1, 0.10))
    readonly property color card: pair("white", Qt.rgba(0.10, 0.10, 0.13, 1))
    readonly property color primaryText: pair(Qt.rgba(0.06, 0.09, 0.16, 1), Qt.rgba(0.93, 0.93, 0.95, 1))
    readonly property color secondaryText: pair(Qt.rgba(0.42, 0.45, 0.53, 1), Qt.rgba(0.60, 0.60, 0.65, 1))
    readonly property color mutedText: pair(Qt.rgba(0.60, 0.63, 0.68, 1), Qt.rgba(0.45, 0.45, 0.50, 1))
    readonly property color definitionText: pair(Qt.rgba(0.15, 0.15, 0.20, 1), Qt.rgba(0.82, 0.82, 0.85, 1))
    readonly property color accent: Qt.rgba(0.31, 0.27, 0.90, 1)
    readonly property color accentText: pair(Qt.rgba(0.31, 0.27, 0.82, 1), Qt.rgba(0.51, 0.49, 0.96, 1))
    readonly property color green: Qt.rgba(0.06, 0.73, 0.45, 1)
    readonly property color orange: Qt.rgba(0.98, 0.55, 0.24, 1)
    readonly property color red: Qt.rgba(0.88, 0.24, 0.35, 1)
    readonly property color mnemonicText: pair(Qt.rgba(0.57, 0.25, 0.05, 1), Qt.rgba(0.90, 0.75, 0.35, 1))
    readonly property color mnemonicBackground: pair(Qt.rgba(1.00, 0.98, 0.92, 1), Qt.rgba(0.18, 0.15, 0.08, 1))
    readonly property color mnemonicBorder: pair(Qt.rgba(0.99, 0.91, 0.55, 1), Qt.rgba(0.45, 0.38, 0.15, 1))
    readonly property color chip: pair(Qt.rgba(0.94, 0.95, 0.96, 1), Qt.rgba(1, 1, 1, 0.06))
    readonly property color switchOff: pair(Qt.rgba(0.84, 0.85, 0.88, 1), Qt.rgba(1, 1, 1, 0.16))
    readonly property color shadow: pair(Qt.rgba(0, 0, 0, 0.06), Qt.rgba(0, 0, 0, 0.2))

    // The definition card and the result it shares with the popover.
    readonly property color cardBackground: pair("white", Qt.rgba(0.11, 0.11, 0.14, 1))
    readonly property color cardBorder: pair(Qt.rgba(0, 0, 0, 0.08), Qt.rgba(1, 1, 1, 0.1))
    readonly property color closeSymbol: pair(Qt.rgba(0.40, 0.45, 0.53, 1), Qt.rgba(0.70, 0.70, 0.75, 1))
    readonly property color closeCircle: pair(Qt.rgba(0.95, 0.96, 0.97, 1), Qt.rgba(0.20, 0.20, 0.23, 1))
    readonly property color cardText: pair(Qt.rgba(0.10, 0.10, 0.15, 1), Qt.rgba(0.93, 0.93, 0.95, 1))
    readonly property color sectionCaption: pair(Qt.rgba(0.60, 0.60, 0.65, 1), Qt.rgba(0.50, 0.50, 0.55, 1))
    readonly property color translationText: pair(Qt.rgba(0.19, 0.18, 0.51, 1), Qt.rgba(0.65, 0.63, 0.95, 1))
    readonly property color translationBox: pair(Qt.rgba(0.93, 0.95, 1.0, 0.5), Qt.rgba(0.15, 0.14, 0.25, 1))
    readonly property color exampleText: pair(Qt.rgba(0.30, 0.30, 0.40, 1), Qt.rgba(0.65, 0.65, 0.72, 1))
    readonly property color savedGreen: Qt.rgba(0.13, 0.59, 0.33, 1)
    // The desktop's nearest to the secondary label, system red and system
    // gray colours.
    readonly property color secondaryLabel: pair(Qt.rgba(0, 0, 0, 0.5), Qt.rgba(1, 1, 1, 0.55))
    readonly property color systemRed: pair(Qt.rgba(1.0, 0.23, 0.19, 1), Qt.rgba(1.0, 0.27, 0.23, 1))
    readonly property color skeletonBase: Qt.rgba(0.56, 0.56, 0.58, dark ? 0.25 : 0.15)
    readonly property color skeletonShimmer: Qt.rgba(1, 1, 1, dark ? 0.1 : 0.3)

    // A badge's background: its colour, faint.
    function badge(color) {
        return Qt.rgba(color.r, color.g, color.b, dark ? 0.2 : 0.1)
    }

    function accentAt(lightOpacity, darkOpacity) {
        return Qt.rgba(0.31, 0.27, 0.90, dark ? darkOpacity : lightOpacity)
    }
    function greenAt(lightOpacity, darkOpacity) {
        return Qt.rgba(0.06, 0.73, 0.45, dark ? darkOpacity : lightOpacity)
    }

    // Weights by their names in the design.
    readonly property int medium: Font.Medium
    readonly property int semibold: Font.DemiBold
    readonly property int bold: Font.Bold
    readonly property int heavy: Font.ExtraBold
    readonly property int light: Font.Light

    // The desktop's monospaced font (fontconfig's alias, which is what Qt
    // reports as the fixed system font on this desktop).
    readonly property string monospace: "monospace"

    // Extra space between lines of wrapped text, in the design's points.
    function lineHeightFor(pixelSize, extra) { return Math.ceil(pixelSize * 1.17) + extra }
}
