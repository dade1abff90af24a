import QtQuick
import QtQuick.Window
import Quorvi.Views

// The definition card in its panel: a 360-wide card in a transparent margin
// of 8, as tall as its content. Given a height (the panel's, at most 600),
// content taller than the card scrolls inside it. It draws `card`, which
// holds the state and runs the lookup.
Item {
    id: root

    required property DefinitionCard card
    required property QtObject appearance
    // See-through around the card, with its shadows; false where no
    // compositing manager runs and the window is cut to the card's shape.
    property bool translucent: true

    readonly property bool dark: appearance ? appearance.dark : false
    readonly property real margin: 8
    readonly property real cardWidth: 360

    implicitWidth: cardWidth + 2 * margin
    implicitHeight: content.implicitHeight + 2 * margin

    Accessible.role: Accessible.Dialog
    Accessible.name: card.word

    readonly property PopoverPalette colors: PopoverPalette {
        dark: root.dark
    }

    // Text styles: the desktop's UI font at these sizes.
    QtObject {
        id: styles
        readonly property int title: 22
        readonly property int headline: 13
        readonly property int caption: 11
    }

    // The card's soft shadows, where the desktop can show them.
    Shadow {
        target: cardFrame
        visible: root.translucent
        window: root
        radius: 24
        blur: 24
        offsetY: 8
        color: Qt.rgba(0, 0, 0, root.dark ? 0.3 : 0.08)
    }
    Shadow {
        target: cardFrame
        visible: root.translucent
        window: root
        radius: 24
        blur: 4
        offsetY: 2
        color: Qt.rgba(0, 0, 0, root.dark ? 0.2 : 0.04)
    }

    // The card's frame: background, the scrolling content, the border and
    // the close button over it all.
    Item {
        id: cardFrame
        objectName: "cardFrame"
        x: root.margin
        y: root.margin
        width: root.cardWidth
        height: Math.max(0, root.height - 2 * root.margin)

        Rectangle {
            anchors.fill: parent
            radius: 24
            color: colors.cardBackground
        }

        // The panel moves with a drag on the card's background; the window
        // system does the moving.
        DragHandler {
            objectName: "moveHandler"
            target: null
            onActiveChanged: if (active && root.Window.window) root.Window.window.startSystemMove()
        }

        // Everything drawn inside keeps 24 from the card's sides, clear of
        // its rounded corners: a rectangular clip is enough.
        Flickable {
            id: scroller
            objectName: "scroller"
            anchors.fill: parent
            clip: true
            contentWidth: width
            contentHeight: content.implicitHeight
            interactive: contentHeight > height
            boundsBehavior: Flickable.StopAtBounds
            flickableDirection: Flickable.VerticalFlick

            Loader {
                id: content
                width: root.cardWidth
                sourceComponent: {
                    switch (root.card.content) {
                    case DefinitionCard.Loading:
                        return skeleton;
                    case DefinitionCard.SignedOutPrompt:
                        return signedOutPrompt;
                    case DefinitionCard.Error:
                        return errorView;
                    case DefinitionCard.Result:
                        return resultView;
                    }
                    return null;
                }
            }
        }

        // A thin bar on the right while the content is taller than the card.
        Rectangle {
            objectName: "scrollIndicator"
            visible: scroller.interactive
            x: parent.width - width - 4
            y: 24 + (parent.height - 48 - height) * (scroller.contentY / Math.max(1, scroller.contentHeight - scroller.height))
            width: 3
            height: Math.max(24, (parent.height - 48) * scroller.height / Math.max(1, scroller.contentHeight))
            radius: 1.5
            color: colors.sectionCaption
            opacity: 0.6
            Accessible.ignored: true
        }

        Rectangle {
            anchors.fill: parent
            radius: 24
            color: "transparent"
            border.color: colors.cardBorder
            border.width: 1
            Accessible.ignored: true
        }

        Rectangle {
            id: closeButton
            objectName: "closeButton"
            x: 16
            y: 16
            width: 28
            height: 28
            radius: 14
            color: colors.closeCircle

            Accessible.role: Accessible.Button
            Accessible.name: qsTr("Close")
            Accessible.onPressAction: root.card.close()

            Symbol {
                anchors.centerIn: parent
                name: "xmark"
                size: 11
                bold: true
                color: colors.closeSymbol
            }
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: root.card.close()
            }
        }
    }

    Component {
        id: skeleton

        Item {
            id: sweep
            objectName: "skeleton"
            implicitHeight: bars.implicitHeight + 48
            Accessible.role: Accessible.Animation
            Accessible.name: qsTr("Loading")

            // Every bar's highlight: from -1 to 1.5 bar widths, linear,
            // 1.4 s, again from the start forever.
            property real offset: -1.0
            NumberAnimation on offset {
                from: -1.0
                to: 1.5
                duration: 1400
                easing.type: Easing.Linear
                loops: Animation.Infinite
                running: sweep.visible
            }

            Column {
                id: bars
                x: 24
                y: 24
                width: parent.width - 48
                spacing: 12

                // Bars stand on one line, as text on its baseline. Like the
                // word they stand for, they keep clear of the close button.
                Item {
                    width: parent.width
                    height: 24
                    SkeletonBar { x: 36; y: 0; maxWidth: 120; barHeight: 24; baseColor: colors.skeletonBase; shimmerColor: colors.skeletonShimmer; shimmerOffset: sweep.offset }
                    SkeletonBar { x: 36 + 128; y: 8; maxWidth: 60; barHeight: 16; baseColor: colors.skeletonBase; shimmerColor: colors.skeletonShimmer; shimmerOffset: sweep.offset }
                    SkeletonBar { x: parent.width - 50; y: 4; maxWidth: 50; barHeight: 20; baseColor: colors.skeletonBase; shimmerColor: colors.skeletonShimmer; shimmerOffset: sweep.offset }
                }
                Column {
                    width: parent.width
                    spacing: 4
                    SkeletonBar { maxWidth: 72; barHeight: 10; baseColor: colors.skeletonBase; shimmerColor: colors.skeletonShimmer; shimmerOffset: sweep.offset }
                    SkeletonBar { barHeight: 14; baseColor: colors.skeletonBase; shimmerColor: colors.skeletonShimmer; shimmerOffset: sweep.offset }
                    SkeletonBar { maxWidth: 200; barHeight: 14; baseColor: colors.skeletonBase; shimmerColor: colors.skeletonShimmer; shimmerOffset: sweep.offset }
                }
                Column {
                    width: parent.width
                    spacing: 4
                    SkeletonBar { maxWidth: 72; barHeight: 10; baseColor: colors.skeletonBase; shimmerColor: colors.skeletonShimmer; shimmerOffset: sweep.offset }
                    SkeletonBar { maxWidth: 160; barHeight: 16; baseColor: colors.skeletonBase; shimmerColor: colors.skeletonShimmer; shimmerOffset: sweep.offset }
                }
                Column {
                    width: parent.width
                    spacing: 4
                    SkeletonBar { maxWidth: 55; barHeight: 10; baseColor: colors.skeletonBase; shimmerColor: colors.skeletonShimmer; shimmerOffset: sweep.offset }
                    SkeletonBar { barHeight: 14; baseColor: colors.skeletonBase; shimmerColor: colors.skeletonShimmer; shimmerOffset: sweep.offset }
                }
                SkeletonBar { barHeight: 40; radius: 6; baseColor: colors.skeletonBase; shimmerColor: colors.skeletonShimmer; shimmerOffset: sweep.offset }
            }
        }
    }

    Component {
        id: signedOutPrompt

        Item {
            objectName: "signedOutPrompt"
            implicitHeight: promptColumn.implicitHeight + 48

            Column {
                id: promptColumn
                x: 24
                y: 24
                width: parent.width - 48
                spacing: 16

                Symbol {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: "person.crop.circle.badge.exclamationmark"
                    size: 40
                    color: colors.secondaryLabel
                }
                Text {
                    objectName: "promptTitle"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: "Sign in to look up words"
                    font.pixelSize: styles.headline
                    font.bold: true
                    color: colors.cardText
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Text {
                    objectName: "promptText"
                    // Two lines of about the same length.
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: Math.min(parent.width, 220)
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: "Open Quorvi from its tray icon and sign in to get started."
                    font.pixelSize: styles.caption
                    color: colors.secondaryLabel
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }
    }

    Component {
        id: errorView

        Item {
            objectName: "errorView"
            implicitHeight: errorColumn.implicitHeight + 48

            Column {
                id: errorColumn
                x: 24
                y: 24
                width: parent.width - 48
                spacing: 8

                Symbol {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: "exclamationmark.circle"
                    size: styles.title
                    color: colors.systemRed
                }
                Text {
                    objectName: "errorMessage"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: root.card.errorMessage
                    font.pixelSize: styles.caption
                    color: colors.cardText
                    Accessible.role: Accessible.AlertMessage
                    Accessible.name: text
                }
            }
        }
    }

    Component {
        id: resultView

        ResultCard {
            session: root.card.session
            colors: root.colors
            onSpeakRequested: root.card.speak()
        }
    }
}
