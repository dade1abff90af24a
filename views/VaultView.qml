import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Quorvi.Views

// The Vault tab: the user's saved words, filtered by the search field, one
// row open at a time. The words come from the popover's listener; this view
// only filters, opens rows and asks for deletions.
Item {
    id: root

    required property QtObject appearance
    required property QtObject words
    required property bool isLoading
    required property QtObject firestoreService
    required property QtObject audioService

    readonly property int wordCount: words ? words.count : 0
    property alias filter: filterModel

    PopoverPalette {
        id: theme
        dark: root.appearance ? root.appearance.dark : false
    }

    VaultFilterModel {
        id: filterModel
        words: root.words
        firestoreService: root.firestoreService
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // The search bar.
        Item {
            Layout.fillWidth: true
            implicitHeight: searchBox.height + 14

            Rectangle {
                id: searchBox
                x: 12
                y: 8
                width: parent.width - 24
                height: Math.max(searchField.implicitHeight, 16) + 14
                radius: 10
                color: theme.raised
                border.width: 1
                border.color: theme.fieldBorder

                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 10
                    anchors.rightMargin: 10
                    spacing: 8

                    Symbol {
                        name: "magnifyingglass"
                        color: theme.mutedText
                        size: 11
                    }
                    TextField {
                        id: searchField
                        objectName: "vaultSearchField"
                        Layout.fillWidth: true
                        padding: 0
                        background: null
                        placeholderText: "Search vault..."
                        placeholderTextColor: theme.mutedText
                        color: theme.primaryText
                        selectionColor: theme.accentAt(0.3, 0.5)
                        selectedTextColor: theme.primaryText
                        font.pixelSize: 12
                        font.weight: theme.medium
                        selectByMouse: true
                        text: filterModel.searchText
                        onTextEdited: filterModel.searchText = text
                        Accessible.name: "Search vault"
                    }
                    Symbol {
                        objectName: "clearSearch"
                        visible: filterModel.searchText.length > 0
                        name: "xmark.circle.fill"
                        color: theme.mutedText
                        size: 12
                        Accessible.ignored: false
                        Accessible.role: Accessible.Button
                        Accessible.name: "Clear"
                        MouseArea {
                            anchors.fill: parent
                            anchors.margins: -4
                            cursorShape: Qt.PointingHandCursor
                            onClicked: filterModel.searchText = ""
                        }
                    }
                }
            }
        }

        PopoverDivider {
            Layout.fillWidth: true
            color: theme.divider
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Column {
                objectName: "vaultLoading"
                anchors.centerIn: parent
                spacing: 8
                visible: root.isLoading && root.wordCount === 0

                PopoverSpinner {
                    anchors.horizontalCenter: parent.horizontalCenter
                    size: 24
                    color: theme.secondaryText
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Loading vault..."
                    color: theme.secondaryText
                    font.pixelSize: 11
                    font.weight: theme.medium
                }
            }

            Column {
                objectName: "vaultEmpty"
                anchors.centerIn: parent
                spacing: 8
                visible: !root.isLoading && root.wordCount === 0

                Symbol {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: "tray"
                    color: theme.mutedText
                    size: 28
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "No words saved yet"
                    color: theme.secondaryText
                    font.pixelSize: 12
                    font.weight: theme.semibold
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Look up words and save them to your vault"
                    color: theme.mutedText
                    font.pixelSize: 11
                    font.weight: theme.medium
                }
            }

            ListView {
                id: list
                objectName: "vaultList"
                anchors.fill: parent
                visible: root.wordCount > 0
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                model: filterModel
                // Each keystroke rebuilds the rows on screen, and only those:
                // rows are cheap enough to make while scrolling.
                cacheBuffer: 0
                ScrollBar.vertical: PopoverScrollBar { color: theme.secondaryText }

                delegate: Item {
                    id: entry

                    required property int index
                    required property string wordId
                    required property string word
                    required property string phonetic
                    required property string partOfSpeech
                    required property string definition
                    required property string translation
                    required property string example
                    required property string mnemonic
                    required property var createdAt

                    width: ListView.view.width
                    height: wordRow.height + 1

                    VaultWordRow {
                        id: wordRow
                        width: parent.width
                        colors: theme
                        wordId: entry.wordId
                        word: entry.word
                        phonetic: entry.phonetic
                        partOfSpeech: entry.partOfSpeech
                        definition: entry.definition
                        translation: entry.translation
                        example: entry.example
                        mnemonic: entry.mnemonic
                        createdAt: entry.createdAt
                        ageFormatter: filterModel
                        isExpanded: entry.wordId.length > 0 && filterModel.expandedWordId === entry.wordId
                        onTapped: filterModel.toggleExpanded(entry.wordId)
                        onDeleteRequested: filterModel.deleteWord(entry.wordId)
                        onSpeakRequested: if (root.audioService) root.audioService.speak(entry.word, "en-US")
                    }
                    PopoverDivider {
                        y: wordRow.height
                        width: parent.width
                        color: theme.divider
                    }
                }
            }
        }

        PopoverDivider {
            Layout.fillWidth: true
            visible: root.wordCount > 0
            color: theme.divider
        }
        Text {
            objectName: "vaultCount"
            Layout.fillWidth: true
            visible: root.wordCount > 0
            leftPadding: 14
            rightPadding: 14
            topPadding: 5
            bottomPadding: 5
            text: root.wordCount + " words"
            color: theme.mutedText
            font.pixelSize: 10
            font.weight: theme.semibold
        }
    }
}
