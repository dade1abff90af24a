import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Quorvi.Views

// The Practice tab: one word at a time; Space shows the answer, 1–4 grade
// it (Again, Hard, Good, Easy, each with the interval it gives), Ctrl+Z
// takes the last grade back. With nothing due it says when the next word is.
FocusScope {
    id: root

    required property QtObject appearance
    required property PracticeState practiceState

    readonly property var grades: [
        { rating: 1, title: "Again", color: theme.red },
        { rating: 2, title: "Hard", color: theme.orange },
        { rating: 3, title: "Good", color: theme.green },
        { rating: 4, title: "Easy", color: theme.accent }
    ]

    PopoverPalette {
        id: theme
        dark: root.appearance ? root.appearance.dark : false
    }

    focus: true
    Component.onCompleted: {
        forceActiveFocus()
        practiceState.opened()
    }

    Keys.onPressed: event => {
        if (event.key === Qt.Key_Z && (event.modifiers & Qt.ControlModifier)) {
            root.practiceState.undo()
            event.accepted = true
            return
        }
        if (!root.practiceState.hasCard || event.modifiers & (Qt.ControlModifier | Qt.AltModifier))
            return
        if (event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
            if (!root.practiceState.answerShown) {
                root.practiceState.showAnswer()
                event.accepted = true
            }
        } else if (event.key >= Qt.Key_1 && event.key <= Qt.Key_4 && root.practiceState.answerShown) {
            root.practiceState.grade(event.key - Qt.Key_0)
            event.accepted = true
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.topMargin: 8
        anchors.bottomMargin: 10
        spacing: 8

        // How much is due, and the way back.
        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            Text {
                objectName: "practiceDue"
                Layout.fillWidth: true
                text: root.practiceState.dueCount === 1 ? "1 word due" : root.practiceState.dueCount + " words due"
                color: theme.secondaryText
                font.pixelSize: 10
                font.weight: theme.semibold
                elide: Text.ElideRight
            }
            Text {
                objectName: "practiceReviewed"
                visible: root.practiceState.reviewedThisSession > 0
                text: root.practiceState.reviewedThisSession + " reviewed"
                color: theme.mutedText
                font.pixelSize: 10
                font.weight: theme.medium
            }
            Item {
                objectName: "practiceUndo"
                implicitWidth: undoRow.implicitWidth
                implicitHeight: undoRow.implicitHeight
                visible: root.practiceState.canUndo
                Accessible.role: Accessible.Button
                Accessible.name: "Undo last grade"
                Row {
                    id: undoRow
                    spacing: 3
                    Symbol {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "arrow.uturn.backward"
                        color: theme.accentText
                        size: 9
                        bold: true
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Undo"
                        color: theme.accentText
                        font.pixelSize: 10
                        font.weight: theme.bold
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    anchors.margins: -4
                    cursorShape: Qt.PointingHandCursor
                    onClicked: root.practiceState.undo()
                }
            }
        }

        Text {
            objectName: "practiceError"
            Layout.fillWidth: true
            visible: text.length > 0
            text: root.practiceState.errorMessage
            color: theme.red
            font.pixelSize: 10
            font.weight: theme.medium
            wrapMode: Text.WordWrap
        }

        // The card.
        Rectangle {
            objectName: "practiceCard"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: root.practiceState.hasCard
            radius: 14
            color: theme.card
            border.width: 1
            border.color: theme.cardBorder

            Flickable {
                id: cardScroller
                anchors.fill: parent
                anchors.margins: 1
                clip: true
                contentWidth: width
                contentHeight: cardContent.implicitHeight + 28
                interactive: contentHeight > height
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: PopoverScrollBar { color: theme.mutedText }

                Column {
                    id: cardContent
                    x: 14
                    y: 14
                    width: cardScroller.width - 28
                    spacing: 8

                    Item {
                        width: parent.width
                        height: Math.max(wordText.implicitHeight, newBadge.height)
                        Text {
                            id: wordText
                            objectName: "practiceWord"
                            width: parent.width - (newBadge.visible ? newBadge.width + 8 : 0)
                            text: root.practiceState.word
                            color: theme.cardText
                            font.pixelSize: 22
                            font.weight: theme.bold
                            // A long word shrinks to fit its line; a phrase
                            // wraps between its words.
                            readonly property bool oneWord: text.indexOf(" ") < 0
                            fontSizeMode: oneWord ? Text.HorizontalFit : Text.FixedSize
                            minimumPixelSize: 14
                            wrapMode: oneWord ? Text.NoWrap : Text.Wrap
                            elide: oneWord ? Text.ElideRight : Text.ElideNone
                        }
                        Rectangle {
                            id: newBadge
                            objectName: "practiceNewBadge"
                            anchors.right: parent.right
                            y: 6
                            visible: root.practiceState.cardState === "New"
                            width: newText.implicitWidth + 12
                            height: newText.implicitHeight + 4
                            radius: 6
                            color: theme.badge(theme.accent)
                            Text {
                                id: newText
                                anchors.centerIn: parent
                                text: "NEW"
                                color: theme.accentText
                                font.pixelSize: 9
                                font.weight: theme.heavy
                            }
                        }
                    }
                    Item {
                        width: parent.width
                        height: Math.max(phoneticRow.implicitHeight, speakSymbol.height)
                        visible: root.practiceState.phonetic.length > 0 || root.practiceState.partOfSpeech.length > 0
                        Row {
                            id: phoneticRow
                            width: parent.width - speakSymbol.width - 8
                            spacing: 8
                            Text {
                                objectName: "practicePhonetic"
                                anchors.verticalCenter: parent.verticalCenter
                                width: Math.min(implicitWidth, phoneticRow.width - posText.implicitWidth - 8)
                                visible: text.length > 0
                                text: root.practiceState.phonetic
                                color: theme.secondaryText
                                font.pixelSize: 12
                                font.family: theme.monospace
                                elide: Text.ElideRight
                            }
                            Text {
                                id: posText
                                anchors.verticalCenter: parent.verticalCenter
                                visible: text.length > 0
                                text: root.practiceState.partOfSpeech.toUpperCase()
                                color: theme.mutedText
                                font.pixelSize: 9
                                font.weight: theme.bold
                            }
                        }
                        Symbol {
                            id: speakSymbol
                            objectName: "practiceSpeak"
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            name: "speaker.wave.2.fill"
                            color: theme.accentText
                            size: 13
                            Accessible.ignored: false
                            Accessible.role: Accessible.Button
                            Accessible.name: "Speak"
                            MouseArea {
                                anchors.fill: parent
                                anchors.margins: -5
                                cursorShape: Qt.PointingHandCursor
                                onClicked: root.practiceState.speak()
                            }
                        }
                    }

                    // The answer.
                    Column {
                        objectName: "practiceAnswer"
                        width: parent.width
                        visible: root.practiceState.answerShown
                        spacing: 10
                        topPadding: 4

                        PopoverDivider {
                            width: parent.width
                            color: theme.divider
                        }
                        Text {
                            objectName: "practiceDefinition"
                            width: parent.width
                            visible: text.length > 0
                            text: root.practiceState.definition
                            color: theme.definitionText
                            font.pixelSize: 12
                            wrapMode: Text.Wrap
                            lineHeightMode: Text.FixedHeight
                            lineHeight: theme.lineHeightFor(12, 3)
                        }
                        Rectangle {
                            width: parent.width
                            visible: root.practiceState.translation.length > 0
                            height: translationText.implicitHeight + 14
                            radius: 8
                            color: theme.translationBox
                            Text {
                                id: translationText
                                objectName: "practiceTranslation"
                                x: 10
                                y: 7
                                width: parent.width - 20
                                text: root.practiceState.translation
                                color: theme.translationText
                                font.pixelSize: 12
                                font.weight: theme.semibold
                                wrapMode: Text.Wrap
                            }
                        }
                        Text {
                            objectName: "practiceExample"
                            width: parent.width
                            visible: text.length > 0
                            text: root.practiceState.example
                            color: theme.exampleText
                            font.pixelSize: 11
                            font.italic: true
                            wrapMode: Text.Wrap
                        }
                        Rectangle {
                            width: parent.width
                            visible: root.practiceState.mnemonic.length > 0
                            height: mnemonicText.implicitHeight + 14
                            radius: 8
                            color: theme.mnemonicBackground
                            border.width: 1
                            border.color: theme.mnemonicBorder
                            Text {
                                id: mnemonicText
                                objectName: "practiceMnemonic"
                                x: 10
                                y: 7
                                width: parent.width - 20
                                text: root.practiceState.mnemonic
                                color: theme.mnemonicText
                                font.pixelSize: 11
                                wrapMode: Text.Wrap
                            }
                        }
                    }
                }
            }
        }

        // Show Answer, then the four grades.
        Rectangle {
            objectName: "showAnswerButton"
            Layout.fillWidth: true
            visible: root.practiceState.hasCard && !root.practiceState.answerShown
            implicitHeight: 36
            radius: 10
            color: showArea.containsMouse ? Qt.darker(theme.accent, 1.08) : theme.accent
            Accessible.role: Accessible.Button
            Accessible.name: "Show Answer"
            Row {
                anchors.centerIn: parent
                spacing: 8
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Show Answer"
                    color: "white"
                    font.pixelSize: 12
                    font.weight: theme.bold
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Space"
                    color: Qt.rgba(1, 1, 1, 0.7)
                    font.pixelSize: 9
                    font.weight: theme.semibold
                }
            }
            MouseArea {
                id: showArea
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: root.practiceState.showAnswer()
            }
        }
        RowLayout {
            objectName: "gradeButtons"
            Layout.fillWidth: true
            visible: root.practiceState.hasCard && root.practiceState.answerShown
            spacing: 6
            Repeater {
                model: root.grades
                Rectangle {
                    id: gradeButton
                    required property var modelData
                    required property int index
                    objectName: "grade" + modelData.title
                    Layout.fillWidth: true
                    implicitHeight: 44
                    radius: 10
                    color: gradeArea.containsMouse ? theme.badge(modelData.color) : theme.card
                    border.width: 1
                    border.color: Qt.rgba(modelData.color.r, modelData.color.g, modelData.color.b, theme.dark ? 0.55 : 0.45)
                    Accessible.role: Accessible.Button
                    Accessible.name: modelData.title + ", " + (root.practiceState.intervalLabels[index] || "")
                    Column {
                        anchors.centerIn: parent
                        spacing: 2
                        Text {
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: gradeButton.modelData.title
                            color: gradeButton.modelData.color
                            font.pixelSize: 11
                            font.weight: theme.bold
                        }
                        Text {
                            objectName: "interval" + gradeButton.modelData.title
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: (root.practiceState.intervalLabels[gradeButton.index] || "") + "  ·  " + gradeButton.modelData.rating
                            color: theme.mutedText
                            font.pixelSize: 9
                            font.weight: theme.semibold
                        }
                    }
                    MouseArea {
                        id: gradeArea
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root.practiceState.grade(gradeButton.modelData.rating)
                    }
                }
            }
        }

        // Nothing due.
        Item {
            objectName: "practiceEmpty"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: !root.practiceState.hasCard
            Column {
                anchors.centerIn: parent
                width: parent.width - 20
                spacing: 8
                Symbol {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: "checkmark.seal.fill"
                    color: root.practiceState.emptyTitle.startsWith("All caught up") ? theme.green : theme.mutedText
                    size: 28
                }
                Text {
                    objectName: "practiceEmptyTitle"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: root.practiceState.emptyTitle
                    color: theme.secondaryText
                    font.pixelSize: 12
                    font.weight: theme.semibold
                    wrapMode: Text.Wrap
                }
                Text {
                    objectName: "practiceEmptyDetail"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    visible: text.length > 0
                    text: root.practiceState.emptyDetail
                    color: theme.mutedText
                    font.pixelSize: 11
                    font.weight: theme.medium
                    wrapMode: Text.Wrap
                }
            }
        }
    }
}
