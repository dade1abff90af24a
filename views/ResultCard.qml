import QtQuick
import Quorvi.Views

// One lookup's result, as the definition card and the popover's dictionary
// show it: the word with its speak button and save state, the transcription
// and badges, then the sections. `compact` is the popover's smaller type and
// padding, without the Save button and the mnemonic. Every text, badge and
// button is on the accessibility bus under its own name, and only while it
// shows: a screen reader would otherwise read hidden captions and sections.
Column {
    id: root
    objectName: "result"
    spacing: 0

    required property LookupSession session
    required property PopoverPalette colors
    property bool compact: false
    property bool offersSave: !compact
    property bool showsMnemonic: !compact
    readonly property var result: session.result

    // The sizes of the two layouts.
    readonly property real padding: compact ? 14 : 24
    readonly property int wordSize: compact ? 15 : 22
    readonly property int smallestWordSize: compact ? 12 : 15

    // The speak button; the host knows how to speak.
    signal speakRequested()
    // The way to another translation language: the host's settings.
    signal settingsRequested()

    // Header: the word, the speak button and the status control;
    // then the transcription and the badges.
    Item {
        width: parent.width
        implicitHeight: header.implicitHeight + root.padding + (root.compact ? 8 : 16)

        Column {
            id: header
            x: root.padding
            y: root.padding
            width: parent.width - 2 * root.padding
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
                    width: root.compact ? 0 : 28
                    height: 1
                    y: firstRow.firstBaseline - height
                }
                Text {
                    id: wordText
                    objectName: "word"
                    readonly property real room: firstRow.width - x - 8 - speakButton.width - 8 - status.width
                    x: root.compact ? 0 : closeClearance.width + 8
                    y: firstRow.firstBaseline - baselineOffset
                    width: Math.min(implicitWidth, room)
                    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                    text: root.result.word
                    // A word too long for its line is set smaller
                    // before it is broken.
                    font.pixelSize: Math.max(root.smallestWordSize, Math.min(root.wordSize, Math.floor(root.wordSize * room / Math.max(1, longestWord.advanceWidth))))
                    font.bold: true
                    color: root.colors.cardText
                    Accessible.role: Accessible.Heading
                    Accessible.ignored: !visible
                    Accessible.name: text
                    FontMetrics {
                        id: wordMetrics
                        font: wordText.font
                    }
                    TextMetrics {
                        id: longestWord
                        font.pixelSize: root.wordSize
                        font.bold: true
                        text: root.result.word.split(/\s+/).reduce((a, b) => b.length > a.length ? b : a, "")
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
                    Accessible.ignored: !visible
                    Accessible.name: qsTr("Pronounce")
                    Accessible.onPressAction: root.speakRequested()

                    Symbol {
                        anchors.centerIn: parent
                        name: "speaker.wave.2.fill"
                        size: 13
                        color: root.colors.accent
                    }
                    MouseArea {
                        anchors.fill: parent
                        anchors.margins: -4
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root.speakRequested()
                    }
                }
                Loader {
                    id: status
                    x: firstRow.width - width
                    y: firstRow.firstBaseline - baselineOffset
                    baselineOffset: item ? item.baselineOffset : 0
                    sourceComponent: {
                        switch (root.session.saveState) {
                        case LookupSession.InVault:
                            return inVaultBadge;
                        case LookupSession.Saved:
                        case LookupSession.AutoSaved:
                            // The popover says of every saved word that it
                            // is in the vault.
                            return root.compact ? inVaultBadge : savedBadge;
                        }
                        return root.offersSave ? saveButton : null;
                    }
                }
            }

            // The transcription and the badges, each only when there. The
            // transcription stays whole: the badges go to the next line when
            // there is no room beside it.
            Flow {
                id: secondRow
                objectName: "secondRow"
                width: parent.width
                spacing: 8
                // From the texts, not the children's visibility, which
                // follows this row's own.
                visible: root.result.phonetic.length > 0 || root.result.partOfSpeechBadge.length > 0
                         || root.result.sourceLanguageBadge.length > 0

                Text {
                    id: phonetic
                    objectName: "phonetic"
                    visible: text.length > 0
                    width: Math.min(implicitWidth, secondRow.width)
                    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                    text: root.result.phonetic
                    font.family: root.colors.monospace
                    font.pixelSize: root.compact ? 11 : 13
                    color: root.colors.accent
                    Accessible.role: Accessible.StaticText
                    Accessible.ignored: !visible
                    Accessible.name: text
                }
                Badge {
                    id: partOfSpeech
                    objectName: "partOfSpeech"
                    visible: text.length > 0
                    text: root.result.partOfSpeechBadge
                    fontSize: 10
                    fontWeight: Font.Bold
                    letterSpacing: 0.5
                    horizontalPadding: 8
                    verticalPadding: 3
                    radius: 6
                    tint: root.colors.accent
                    color: root.colors.badge(root.colors.accent)
                }
                Badge {
                    id: sourceLanguage
                    objectName: "sourceLanguage"
                    visible: text.length > 0
                    text: root.result.sourceLanguageBadge
                    fontSize: 10
                    fontWeight: Font.Bold
                    letterSpacing: 0.5
                    horizontalPadding: 8
                    verticalPadding: 3
                    radius: 6
                    tint: root.colors.accent
                    color: root.colors.badge(root.colors.accent)
                }
            }
        }
    }

    // The sections, each only when its text is there.
    Item {
        width: parent.width
        implicitHeight: sections.implicitHeight + root.padding

        Column {
            id: sections
            x: root.padding
            width: parent.width - 2 * root.padding
            spacing: root.compact ? 8 : 16

            Column {
                objectName: "definitionSection"
                visible: root.result.definition.length > 0
                width: parent.width
                spacing: 4
                Caption { visible: !root.compact; text: "DEFINITION"; color: root.colors.sectionCaption }
                BodyText {
                    objectName: "definition"
                    width: parent.width
                    text: root.result.definition
                    font.pixelSize: root.compact ? 12 : 14
                    color: root.colors.definitionText
                }
            }

            Column {
                objectName: "translationSection"
                visible: root.result.translation.length > 0
                width: parent.width
                spacing: 4
                Caption { visible: !root.compact; text: "TRANSLATION"; color: root.colors.sectionCaption }
                Rectangle {
                    width: parent.width
                    implicitHeight: translationText.implicitHeight + 2 * translationText.y
                    radius: root.compact ? 8 : 14
                    color: root.colors.translationBox
                    Text {
                        id: translationText
                        objectName: "translation"
                        x: root.compact ? 10 : 12
                        y: root.compact ? 6 : 12
                        width: parent.width - 2 * x
                        wrapMode: Text.Wrap
                        text: root.result.translation
                        font.pixelSize: root.compact ? 12 : 15
                        font.weight: Font.DemiBold
                        color: root.colors.translationText
                        Accessible.role: Accessible.StaticText
                        Accessible.ignored: !visible
                        Accessible.name: text
                    }
                }
            }

            // No translation came back where one was asked for: say so, and
            // where another language is chosen.
            Column {
                objectName: "untranslatedSection"
                visible: root.result.untranslatedLanguage.length > 0
                width: parent.width
                spacing: 4
                Caption { visible: !root.compact; text: "TRANSLATION"; color: root.colors.sectionCaption }
                Rectangle {
                    width: parent.width
                    implicitHeight: untranslatedColumn.implicitHeight + 2 * untranslatedColumn.y
                    radius: root.compact ? 8 : 14
                    color: root.colors.translationBox
                    Column {
                        id: untranslatedColumn
                        x: root.compact ? 10 : 12
                        y: root.compact ? 6 : 12
                        width: parent.width - 2 * x
                        spacing: 2
                        Text {
                            objectName: "untranslatedNote"
                            width: parent.width
                            wrapMode: Text.Wrap
                            text: "No " + root.result.untranslatedLanguage + " translation is available."
                            font.pixelSize: root.compact ? 11 : 13
                            font.weight: Font.DemiBold
                            color: root.colors.translationText
                            Accessible.role: Accessible.StaticText
                            Accessible.ignored: !visible
                            Accessible.name: text
                        }
                        Text {
                            id: settingsHint
                            objectName: "settingsHint"
                            // The popover can open its settings; the card
                            // can only say where they are.
                            readonly property bool linked: root.compact
                            width: parent.width
                            wrapMode: Text.Wrap
                            text: "Choose another in Settings \u2192 Translation language."
                            font.pixelSize: root.compact ? 11 : 12
                            font.underline: linked
                            color: linked ? root.colors.accent : root.colors.exampleText
                            Accessible.role: linked ? Accessible.Link : Accessible.StaticText
                            Accessible.ignored: !visible
                            Accessible.name: text
                            Accessible.onPressAction: if (linked) root.settingsRequested()
                            MouseArea {
                                anchors.fill: parent
                                enabled: settingsHint.linked
                                cursorShape: Qt.PointingHandCursor
                                onClicked: root.settingsRequested()
                            }
                        }
                    }
                }
            }

            Column {
                objectName: "exampleSection"
                visible: root.result.example.length > 0
                width: parent.width
                spacing: 4
                Caption { visible: !root.compact; text: "EXAMPLE"; color: root.colors.sectionCaption }
                Item {
                    width: parent.width
                    implicitHeight: exampleText.implicitHeight
                    Rectangle {
                        width: 4
                        height: parent.height
                        radius: 2
                        color: root.colors.accent
                    }
                    BodyText {
                        id: exampleText
                        objectName: "example"
                        x: 4 + 12
                        width: parent.width - x
                        text: root.result.example
                        font.pixelSize: root.compact ? 11 : 13
                        font.italic: true
                        color: root.colors.exampleText
                    }
                }
            }

            Column {
                objectName: "mnemonicSection"
                visible: root.showsMnemonic && root.result.mnemonic.length > 0
                width: parent.width
                spacing: 4
                Caption { visible: !root.compact; text: "MNEMONIC"; color: root.colors.sectionCaption }
                Rectangle {
                    width: parent.width
                    implicitHeight: mnemonicText.implicitHeight + 24
                    radius: 10
                    color: root.colors.mnemonicBackground
                    border.color: root.colors.mnemonicBorder
                    border.width: 1
                    BodyText {
                        id: mnemonicText
                        objectName: "mnemonic"
                        x: 12
                        y: 12
                        width: parent.width - 24
                        text: root.result.mnemonic
                        font.pixelSize: 13
                        color: root.colors.mnemonicText
                    }
                }
            }
        }
    }

    component Badge: Rectangle {
        id: badge
        property string text
        property string symbol
        property color tint
        property int fontSize: 12
        property int symbolSize: 11
        property int fontWeight: Font.DemiBold
        property real letterSpacing: 0
        property real horizontalPadding: 12
        property real verticalPadding: 6

        implicitWidth: badgeRow.implicitWidth + 2 * horizontalPadding
        implicitHeight: badgeRow.implicitHeight + 2 * verticalPadding
        baselineOffset: verticalPadding + badgeRow.labelBaseline
        Accessible.role: Accessible.StaticText
        Accessible.ignored: !visible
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
                size: badge.symbolSize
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
        Accessible.ignored: !visible
        Accessible.name: text
    }

    // Body text that wraps with 3 more between its lines.
    component BodyText: Text {
        id: body
        wrapMode: Text.Wrap
        lineHeightMode: Text.FixedHeight
        lineHeight: Math.ceil(metrics.height + 3)
        Accessible.role: Accessible.StaticText
        Accessible.ignored: !visible
        Accessible.name: text
        FontMetrics {
            id: metrics
            font: body.font
        }
    }


    Component {
        id: inVaultBadge
        Badge {
            objectName: "inVaultBadge"
            // Smaller in the popover, beside its smaller word.
            radius: root.compact ? 6 : 8
            fontSize: root.compact ? 10 : 12
            symbolSize: root.compact ? 9 : 11
            horizontalPadding: root.compact ? 8 : 12
            verticalPadding: root.compact ? 3 : 6
            symbol: "bookmark.fill"
            text: "In Vault"
            // The card's is in the accent colour, the popover's green.
            tint: root.compact ? root.colors.green : root.colors.accent
            color: root.colors.badge(tint)
        }
    }

    Component {
        id: savedBadge
        Badge {
            objectName: "savedBadge"
            // Smaller in the popover, beside its smaller word.
            radius: root.compact ? 6 : 8
            fontSize: root.compact ? 10 : 12
            symbolSize: root.compact ? 9 : 11
            horizontalPadding: root.compact ? 8 : 12
            verticalPadding: root.compact ? 3 : 6
            symbol: "checkmark.circle.fill"
            text: root.session.saveState === LookupSession.AutoSaved ? "Auto-saved" : "Saved"
            tint: root.colors.savedGreen
            color: root.colors.badge(root.colors.savedGreen)
        }
    }

    Component {
        id: saveButton

        Rectangle {
            id: button
            objectName: "saveButton"
            readonly property bool saving: root.session.saveState === LookupSession.Saving
            readonly property bool enabled_: root.session.saveEnabled

            implicitWidth: saveRow.implicitWidth + 24
            implicitHeight: saveRow.implicitHeight + 12
            baselineOffset: 6 + saveLabel.y + saveLabel.baselineOffset
            radius: 8
            color: saveArea.pressed ? Qt.darker(root.colors.accent, 1.15) : root.colors.accent

            Accessible.role: Accessible.Button
            Accessible.ignored: !visible
            Accessible.name: saving ? qsTr("Saving") : "Save"
            Accessible.onPressAction: if (button.enabled_) root.session.save()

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
                    PopoverSpinner {
                        objectName: "savingIndicator"
                        anchors.centerIn: parent
                        visible: button.saving
                        size: 10
                        color: "white"
                        Accessible.name: qsTr("Saving")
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
                onClicked: root.session.save()
            }
        }
    }
}
