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

    QtObject {
        id: colors

        function pair(light, dark) {
            return root.dark ? dark : light;
        }
        function badge(color) {
            return Qt.rgba(color.r, color.g, color.b, root.dark ? 0.2 : 0.1);
        }

        readonly property color accent: Qt.rgba(0.31, 0.27, 0.90, 1)
        readonly property color savedGreen: Qt.rgba(0.13, 0.59, 0.33, 1)
        readonly property color cardBackground: pair("white", Qt.rgba(0.11, 0.11, 0.14, 1))
        readonly property color cardBorder: pair(Qt.rgba(0, 0, 0, 0.08), Qt.rgba(1, 1, 1, 0.1))
        readonly property color closeSymbol: pair(Qt.rgba(0.40, 0.45, 0.53, 1), Qt.rgba(0.70, 0.70, 0.75, 1))
        readonly property color closeCircle: pair(Qt.rgba(0.95, 0.96, 0.97, 1), Qt.rgba(0.20, 0.20, 0.23, 1))
        readonly property color primaryText: pair(Qt.rgba(0.10, 0.10, 0.15, 1), Qt.rgba(0.93, 0.93, 0.95, 1))
        readonly property color sectionCaption: pair(Qt.rgba(0.60, 0.60, 0.65, 1), Qt.rgba(0.50, 0.50, 0.55, 1))
        readonly property color definitionText: pair(Qt.rgba(0.15, 0.15, 0.20, 1), Qt.rgba(0.82, 0.82, 0.85, 1))
        readonly property color translationText: pair(Qt.rgba(0.19, 0.18, 0.51, 1), Qt.rgba(0.65, 0.63, 0.95, 1))
        readonly property color translationBox: pair(Qt.rgba(0.93, 0.95, 1.0, 0.5), Qt.rgba(0.15, 0.14, 0.25, 1))
        readonly property color exampleText: pair(Qt.rgba(0.30, 0.30, 0.40, 1), Qt.rgba(0.65, 0.65, 0.72, 1))
        readonly property color mnemonicText: pair(Qt.rgba(0.57, 0.25, 0.05, 1), Qt.rgba(0.90, 0.75, 0.35, 1))
        readonly property color mnemonicBox: pair(Qt.rgba(1.0, 0.98, 0.92, 1), Qt.rgba(0.18, 0.15, 0.08, 1))
        readonly property color mnemonicBorder: pair(Qt.rgba(0.99, 0.91, 0.55, 1), Qt.rgba(0.45, 0.38, 0.15, 1))
        // The desktop's nearest to the secondary label, system red and
        // system gray colours.
        readonly property color secondaryLabel: pair(Qt.rgba(0, 0, 0, 0.5), Qt.rgba(1, 1, 1, 0.55))
        readonly property color systemRed: pair(Qt.rgba(1.0, 0.23, 0.19, 1), Qt.rgba(1.0, 0.27, 0.23, 1))
        readonly property color skeletonBase: Qt.rgba(0.56, 0.56, 0.58, root.dark ? 0.25 : 0.15)
        readonly property color skeletonShimmer: Qt.rgba(1, 1, 1, root.dark ? 0.1 : 0.3)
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
                    color: colors.primaryText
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
                    text: "Open Quorvi from the menu bar and sign in to get started."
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
                    color: colors.primaryText
                    Accessible.role: Accessible.AlertMessage
                    Accessible.name: text
                }
            }
        }
    }

    // A small rounded label: the status badges and the part-of-speech and
    // language badges. (Inline components do not see the file's ids: the
    // colours come in from outside.)
    component Badge: Rectangle {
        id: badge
        property string text
        property string symbol
        property color tint
        property int fontSize: 12
        property int fontWeight: Font.DemiBold
        property real letterSpacing: 0
        property real horizontalPadding: 12
        property real verticalPadding: 6

        implicitWidth: badgeRow.implicitWidth + 2 * horizontalPadding
        implicitHeight: badgeRow.implicitHeight + 2 * verticalPadding
        baselineOffset: verticalPadding + badgeRow.labelBaseline
        Accessible.role: Accessible.StaticText
        Accessible.name: text

        Row {
            id: badgeRow
            readonly property real labelBaseline: badgeLabel.y + badgeLabel.baselineOffset
            x: badge.horizontalPadding
            y: badge.verticalPadding
            spacing: 4
            Symbol {
                visible: badge.symbol.length > 0
                anchors.verticalCenter: parent.verticalCenter
                name: badge.symbol
                size: 11
                color: badge.tint
            }
            Text {
                id: badgeLabel
                anchors.verticalCenter: parent.verticalCenter
                text: badge.text
                font.pixelSize: badge.fontSize
                font.weight: badge.fontWeight
                font.letterSpacing: badge.letterSpacing
                color: badge.tint
                Accessible.ignored: true
            }
        }
    }

    // The section captions: DEFINITION, TRANSLATION, ...
    component Caption: Text {
        font.pixelSize: 10
        font.bold: true
        font.letterSpacing: 1
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }

    // Body text that wraps with 3 more between its lines.
    component BodyText: Text {
        id: body
        wrapMode: Text.Wrap
        lineHeightMode: Text.FixedHeight
        lineHeight: Math.ceil(metrics.height + 3)
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        FontMetrics {
            id: metrics
            font: body.font
        }
    }

    Component {
        id: resultView

        Column {
            objectName: "result"
            spacing: 0

            // Header: the word, the speak button and the status control;
            // then the transcription and the badges.
            Item {
                width: parent.width
                implicitHeight: header.implicitHeight + 24 + 16

                Column {
                    id: header
                    x: 24
                    y: 24
                    width: parent.width - 48
                    spacing: 8

                    // Every item stands on the word's first baseline.
                    Item {
                        id: firstRow
                        width: parent.width
                        readonly property real firstBaseline: Math.max(wordText.baselineOffset, speakButton.baselineOffset, status.baselineOffset)
                        height: Math.max(wordText.y + wordText.height, speakButton.y + speakButton.height, status.y + status.height)

                        // Keeps the word clear of the close button.
                        Item {
                            id: closeClearance
                            width: 28
                            height: 1
                            y: firstRow.firstBaseline - height
                        }
                        Text {
                            id: wordText
                            objectName: "word"
                            readonly property real room: firstRow.width - x - 8 - speakButton.width - 8 - status.width
                            x: closeClearance.width + 8
                            y: firstRow.firstBaseline - baselineOffset
                            width: Math.min(implicitWidth, room)
                            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                            text: root.card.resultWord
                            // A word too long for its line is set smaller
                            // before it is broken.
                            font.pixelSize: Math.max(15, Math.min(22, Math.floor(22 * room / Math.max(1, longestWord.advanceWidth))))
                            font.bold: true
                            color: colors.primaryText
                            Accessible.role: Accessible.Heading
                            Accessible.name: text
                            FontMetrics {
                                id: wordMetrics
                                font: wordText.font
                            }
                            TextMetrics {
                                id: longestWord
                                font.pixelSize: 22
                                font.bold: true
                                text: root.card.resultWord.split(/\s+/).reduce((a, b) => b.length > a.length ? b : a, "")
                            }
                        }
                        Item {
                            id: speakButton
                            objectName: "speakButton"
                            x: wordText.x + wordText.width + 8
                            y: firstRow.firstBaseline - baselineOffset
                            width: 16
                            height: 16
                            // Centred on the middle of the word's small letters.
                            baselineOffset: height / 2 + wordMetrics.xHeight / 2
                            Accessible.role: Accessible.Button
                            Accessible.name: qsTr("Pronounce")
                            Accessible.onPressAction: root.card.speak()

                            Symbol {
                                anchors.centerIn: parent
                                name: "speaker.wave.2.fill"
                                size: 13
                                color: colors.accent
                            }
                            MouseArea {
                                anchors.fill: parent
                                anchors.margins: -4
                                cursorShape: Qt.PointingHandCursor
                                onClicked: root.card.speak()
                            }
                        }
                        Loader {
                            id: status
                            x: firstRow.width - width
                            y: firstRow.firstBaseline - baselineOffset
                            baselineOffset: item ? item.baselineOffset : 0
                            sourceComponent: {
                                switch (root.card.status) {
                                case DefinitionCard.InVault:
                                    return inVaultBadge;
                                case DefinitionCard.Saved:
                                case DefinitionCard.AutoSaved:
                                    return savedBadge;
                                }
                                return saveButton;
                            }
                        }
                    }

                    // The transcription and the badges, each only when there.
                    Item {
                        id: secondRow
                        objectName: "secondRow"
                        width: parent.width
                        visible: phonetic.visible || partOfSpeech.visible || sourceLanguage.visible
                        height: Math.max(phonetic.visible ? phonetic.height : 0,
                                         partOfSpeech.visible ? partOfSpeech.height : 0,
                                         sourceLanguage.visible ? sourceLanguage.height : 0)

                        readonly property real badgesWidth: (partOfSpeech.visible ? partOfSpeech.width + 8 : 0)
                                                            + (sourceLanguage.visible ? sourceLanguage.width + 8 : 0)

                        Text {
                            id: phonetic
                            objectName: "phonetic"
                            visible: text.length > 0
                            anchors.verticalCenter: parent.verticalCenter
                            width: Math.min(implicitWidth, secondRow.width - secondRow.badgesWidth)
                            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                            text: root.card.phonetic
                            font.family: "monospace"
                            font.pixelSize: 13
                            color: colors.accent
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                        Badge {
                            id: partOfSpeech
                            objectName: "partOfSpeech"
                            visible: text.length > 0
                            anchors.verticalCenter: parent.verticalCenter
                            x: phonetic.visible ? phonetic.width + 8 : 0
                            text: root.card.partOfSpeechBadge
                            fontSize: 10
                            fontWeight: Font.Bold
                            letterSpacing: 0.5
                            horizontalPadding: 8
                            verticalPadding: 3
                            radius: 6
                            tint: colors.accent
                            color: colors.badge(colors.accent)
                        }
                        Badge {
                            id: sourceLanguage
                            objectName: "sourceLanguage"
                            visible: text.length > 0
                            anchors.verticalCenter: parent.verticalCenter
                            x: partOfSpeech.visible ? partOfSpeech.x + partOfSpeech.width + 8
                                                    : (phonetic.visible ? phonetic.width + 8 : 0)
                            text: root.card.sourceLanguageBadge
                            fontSize: 10
                            fontWeight: Font.Bold
                            letterSpacing: 0.5
                            horizontalPadding: 8
                            verticalPadding: 3
                            radius: 6
                            tint: colors.accent
                            color: colors.badge(colors.accent)
                        }
                    }
                }
            }

            // The sections, each only when its text is there.
            Item {
                width: parent.width
                implicitHeight: sections.implicitHeight + 24

                Column {
                    id: sections
                    x: 24
                    width: parent.width - 48
                    spacing: 16

                    Column {
                        objectName: "definitionSection"
                        visible: root.card.definition.length > 0
                        width: parent.width
                        spacing: 4
                        Caption { text: "DEFINITION"; color: colors.sectionCaption }
                        BodyText {
                            objectName: "definition"
                            width: parent.width
                            text: root.card.definition
                            font.pixelSize: 14
                            color: colors.definitionText
                        }
                    }

                    Column {
                        objectName: "translationSection"
                        visible: root.card.translation.length > 0
                        width: parent.width
                        spacing: 4
                        Caption { text: "TRANSLATION"; color: colors.sectionCaption }
                        Rectangle {
                            width: parent.width
                            implicitHeight: translationText.implicitHeight + 24
                            radius: 14
                            color: colors.translationBox
                            Text {
                                id: translationText
                                objectName: "translation"
                                x: 12
                                y: 12
                                width: parent.width - 24
                                wrapMode: Text.Wrap
                                text: root.card.translation
                                font.pixelSize: 15
                                font.weight: Font.DemiBold
                                color: colors.translationText
                                Accessible.role: Accessible.StaticText
                                Accessible.name: text
                            }
                        }
                    }

                    Column {
                        objectName: "exampleSection"
                        visible: root.card.example.length > 0
                        width: parent.width
                        spacing: 4
                        Caption { text: "EXAMPLE"; color: colors.sectionCaption }
                        Item {
                            width: parent.width
                            implicitHeight: exampleText.implicitHeight
                            Rectangle {
                                width: 4
                                height: parent.height
                                radius: 2
                                color: colors.accent
                            }
                            BodyText {
                                id: exampleText
                                objectName: "example"
                                x: 4 + 12
                                width: parent.width - x
                                text: root.card.example
                                font.pixelSize: 13
                                font.italic: true
                                color: colors.exampleText
                            }
                        }
                    }

                    Column {
                        objectName: "mnemonicSection"
                        visible: root.card.mnemonic.length > 0
                        width: parent.width
                        spacing: 4
                        Caption { text: "MNEMONIC"; color: colors.sectionCaption }
                        Rectangle {
                            width: parent.width
                            implicitHeight: mnemonicText.implicitHeight + 24
                            radius: 10
                            color: colors.mnemonicBox
                            border.color: colors.mnemonicBorder
                            border.width: 1
                            BodyText {
                                id: mnemonicText
                                objectName: "mnemonic"
                                x: 12
                                y: 12
                                width: parent.width - 24
                                text: root.card.mnemonic
                                font.pixelSize: 13
                                color: colors.mnemonicText
                            }
                        }
                    }
                }
            }
        }
    }

    Component {
        id: inVaultBadge
        Badge {
            objectName: "inVaultBadge"
            radius: 8
            symbol: "bookmark.fill"
            text: "In Vault"
            tint: colors.accent
            color: colors.badge(colors.accent)
        }
    }

    Component {
        id: savedBadge
        Badge {
            objectName: "savedBadge"
            radius: 8
            symbol: "checkmark.circle.fill"
            text: root.card.status === DefinitionCard.AutoSaved ? "Auto-saved" : "Saved"
            tint: colors.savedGreen
            color: colors.badge(colors.savedGreen)
        }
    }

    Component {
        id: saveButton

        Rectangle {
            id: button
            objectName: "saveButton"
            readonly property bool saving: root.card.status === DefinitionCard.Saving
            readonly property bool enabled_: root.card.saveEnabled

            implicitWidth: saveRow.implicitWidth + 24
            implicitHeight: saveRow.implicitHeight + 12
            baselineOffset: 6 + saveLabel.y + saveLabel.baselineOffset
            radius: 8
            color: saveArea.pressed ? Qt.darker(colors.accent, 1.15) : colors.accent

            Accessible.role: Accessible.Button
            Accessible.name: saving ? qsTr("Saving") : "Save"
            Accessible.onPressAction: if (button.enabled_) root.card.save()

            Row {
                id: saveRow
                x: 12
                y: 6
                spacing: 4
                Item {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 11
                    height: 11
                    Symbol {
                        anchors.centerIn: parent
                        visible: !button.saving
                        name: "plus"
                        size: 11
                        bold: true
                        color: "white"
                    }
                    Spinner {
                        objectName: "savingIndicator"
                        anchors.centerIn: parent
                        visible: button.saving
                        running: button.saving
                        color: "white"
                    }
                }
                Text {
                    id: saveLabel
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Save"
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                    color: "white"
                    Accessible.ignored: true
                }
            }
            MouseArea {
                id: saveArea
                anchors.fill: parent
                enabled: button.enabled_
                cursorShape: Qt.PointingHandCursor
                onClicked: root.card.save()
            }
        }
    }

    // A small indeterminate progress indicator: spokes fading round.
    component Spinner: Item {
        id: spinner
        property color color: "white"
        property bool running: false
        width: 10
        height: 10
        Accessible.role: Accessible.Animation
        Accessible.name: qsTr("Saving")

        Item {
            id: spokes
            anchors.fill: parent
            Repeater {
                model: 8
                Rectangle {
                    required property int index
                    x: spinner.width / 2 - width / 2
                    y: 0
                    width: 1.5
                    height: spinner.height * 0.3
                    radius: width / 2
                    color: spinner.color
                    opacity: 0.25 + 0.75 * (index / 7)
                    transform: Rotation {
                        origin.x: 0.75
                        origin.y: spinner.height / 2
                        angle: index * 45
                    }
                }
            }
            RotationAnimator on rotation {
                from: 0
                to: 360
                duration: 800
                loops: Animation.Infinite
                running: spinner.running && spinner.visible
            }
        }
    }
}
