import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Dialogs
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
    // The export to a file; none hides the menu.
    property QtObject exporter: null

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
                width: parent.width - 24 - (menuButton.visible ? menuButton.width + 8 : 0)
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
        
            // Beside the search: what can be done with the whole vault.
            Rectangle {
                id: menuButton
                objectName: "vaultMenuButton"
                visible: root.exporter !== null
                anchors.right: parent.right
                anchors.rightMargin: 12
                y: searchBox.y
                width: searchBox.height
                height: searchBox.height
                radius: 10
                color: menuArea.containsMouse || vaultMenu.opened ? theme.chip : theme.raised
                border.width: 1
                border.color: theme.fieldBorder
                Accessible.role: Accessible.ButtonMenu
                Accessible.name: "Vault actions"

                Symbol {
                    anchors.centerIn: parent
                    name: "square.and.arrow.up"
                    color: theme.secondaryText
                    size: 12
                }
                MouseArea {
                    id: menuArea
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: vaultMenu.opened ? vaultMenu.close() : vaultMenu.open()
                }

                Menu {
                    id: vaultMenu
                    objectName: "vaultMenu"
                    y: parent.height + 4
                    x: parent.width - width
                    width: 200
                    padding: 4
                    background: Rectangle {
                        radius: 8
                        color: theme.raised
                        border.width: 1
                        border.color: theme.fieldBorder
                    }
                    delegate: MenuItem {
                        id: menuItem
                        implicitHeight: 28
                        contentItem: Text {
                            leftPadding: 6
                            text: menuItem.text
                            color: menuItem.enabled ? theme.primaryText : theme.mutedText
                            font.pixelSize: 12
                            font.weight: theme.medium
                            verticalAlignment: Text.AlignVCenter
                        }
                        background: Rectangle {
                            radius: 5
                            color: menuItem.highlighted ? theme.chip : "transparent"
                        }
                    }

                    Action {
                        objectName: "exportAction"
                        text: "Export…"
                        enabled: root.exporter !== null && !root.exporter.busy
                        onTriggered: exportDialog.open()
                    }
                }
            }
}

        // The export's progress, then its outcome until dismissed.
        Item {
            objectName: "exportStatus"
            Layout.fillWidth: true
            visible: root.exporter !== null && (root.exporter.busy || root.exporter.message.length > 0)
            implicitHeight: visible ? statusColumn.implicitHeight + 10 : 0

            Column {
                id: statusColumn
                x: 12
                width: parent.width - 24
                spacing: 5

                RowLayout {
                    width: parent.width
                    spacing: 8

                    Symbol {
                        visible: root.exporter !== null && !root.exporter.busy
                        name: root.exporter && root.exporter.failed ? "exclamationmark.circle" : "checkmark.circle.fill"
                        color: root.exporter && root.exporter.failed ? theme.red : theme.green
                        size: 12
                    }
                    Text {
                        objectName: "exportMessage"
                        Layout.fillWidth: true
                        text: !root.exporter ? "" : root.exporter.busy
                                                    ? "Exporting… " + Math.round(root.exporter.progress * 100) + "%"
                                                    : root.exporter.message
                        color: root.exporter && root.exporter.failed ? theme.red : theme.secondaryText
                        font.pixelSize: 11
                        font.weight: theme.medium
                        wrapMode: Text.Wrap
                        maximumLineCount: 3
                        elide: Text.ElideRight
                    }
                    Symbol {
                        objectName: "dismissExportMessage"
                        visible: root.exporter !== null && !root.exporter.busy
                        name: "xmark"
                        color: theme.mutedText
                        size: 10
                        Accessible.ignored: false
                        Accessible.role: Accessible.Button
                        Accessible.name: "Dismiss"
                        MouseArea {
                            anchors.fill: parent
                            anchors.margins: -4
                            cursorShape: Qt.PointingHandCursor
                            onClicked: root.exporter.dismissMessage()
                        }
                    }
                }

                Rectangle {
                    objectName: "exportProgress"
                    visible: root.exporter !== null && root.exporter.busy
                    width: parent.width
                    height: 4
                    radius: 2
                    color: theme.chip
                    Accessible.role: Accessible.ProgressBar
                    Accessible.name: "Export progress"

                    Rectangle {
                        width: parent.width * (root.exporter ? root.exporter.progress : 0)
                        height: parent.height
                        radius: 2
                        color: theme.accent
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

    // The desktop's own save dialog where a portal or platform theme
    // provides one; the extension chooses the format.
    FileDialog {
        id: exportDialog
        objectName: "exportDialog"
        title: "Export vault"
        fileMode: FileDialog.SaveFile
        currentFile: root.exporter ? root.exporter.suggestedFile : ""
        nameFilters: ["Anki deck (*.apkg)", "Spreadsheet (*.csv)", "JSON (*.json)"]
        defaultSuffix: selectedNameFilter.extensions.length > 0 ? selectedNameFilter.extensions[0] : "apkg"
        onAccepted: if (root.exporter) root.exporter.exportTo(selectedFile)
    }
}
