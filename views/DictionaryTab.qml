import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Quorvi.Views

// The Dictionary tab: a search field, the result of the last search as a
// card, and the ten newest lookups.
Item {
    id: root

    required property PopoverState popoverState
    property PopoverPalette colors: PopoverPalette {}

    // Typing goes into the search field as soon as the popover opens or
    // the tab is chosen.
    Component.onCompleted: searchField.forceActiveFocus()
    Connections {
        target: root.popoverState
        function onShown() { searchField.forceActiveFocus() }
    }

    // Empty state, behind everything: only while there is neither a result
    // nor a recent lookup.
    ColumnLayout {
        objectName: "emptyState"
        anchors.fill: parent
        spacing: 10
        visible: root.popoverState.showsEmptyState

        Item { Layout.fillHeight: true }
        PopoverLogo {
            Layout.alignment: Qt.AlignHCenter
            size: 80
            opacity: root.colors.dark ? 0.15 : 0.25
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: "Select text or search a word"
            color: root.colors.mutedText
            font.pixelSize: 12
            font.weight: root.colors.medium
        }
        Item { Layout.fillHeight: true }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // The search bar.
        Item {
            Layout.fillWidth: true
            implicitHeight: searchBox.height + 16

            Rectangle {
                id: searchBox
                x: 12
                y: 8
                width: parent.width - 24
                height: Math.max(searchField.implicitHeight, 18) + 18
                radius: 12
                color: root.colors.raised
                border.width: 1.5
                border.color: root.colors.fieldBorder

                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 12
                    anchors.rightMargin: 12
                    spacing: 8

                    Symbol {
                        name: "magnifyingglass"
                        color: root.colors.mutedText
                        size: 12
                    }
                    TextField {
                        id: searchField
                        objectName: "searchField"
                        Layout.fillWidth: true
                        padding: 0
                        leftPadding: 0
                        rightPadding: 0
                        background: null
                        placeholderText: "Look up a word..."
                        placeholderTextColor: root.colors.mutedText
                        color: root.colors.primaryText
                        selectionColor: root.colors.accentAt(0.3, 0.5)
                        selectedTextColor: root.colors.primaryText
                        font.pixelSize: 13
                        font.weight: root.colors.medium
                        selectByMouse: true
                        text: root.popoverState.searchText
                        onTextEdited: root.popoverState.searchText = text
                        onAccepted: root.popoverState.performSearch()
                        Accessible.name: "Look up a word"
                    }
                    PopoverSpinner {
                        objectName: "searchSpinner"
                        visible: root.popoverState.isLoading
                        size: 11
                        color: root.colors.secondaryText
                    }
                    Symbol {
                        objectName: "searchButton"
                        visible: !root.popoverState.isLoading && root.popoverState.canSearch
                        name: "arrow.right.circle.fill"
                        color: root.colors.accent
                        size: 16
                        Accessible.ignored: false
                        Accessible.role: Accessible.Button
                        Accessible.name: "Look up"

                        MouseArea {
                            anchors.fill: parent
                            anchors.margins: -4
                            cursorShape: Qt.PointingHandCursor
                            onClicked: root.popoverState.performSearch()
                        }
                    }
                }
            }
        }

        Text {
            objectName: "errorLine"
            Layout.fillWidth: true
            visible: root.popoverState.hasErrorMessage
            padding: 8
            text: root.popoverState.errorMessage
            color: root.colors.red
            font.pixelSize: 11
            font.weight: root.colors.medium
            wrapMode: Text.Wrap
        }

        ListView {
            id: list
            objectName: "recentList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: root.popoverState.recentLookups
            ScrollBar.vertical: PopoverScrollBar { color: root.colors.secondaryText }

            // A result arriving (or going) changes the header's height;
            // the view shows it from its top.
            Connections {
                target: root.popoverState
                function onCurrentResultChanged() { list.positionViewAtBeginning() }
            }

            header: Column {
                width: list.width
                onHeightChanged: list.positionViewAtBeginning()

                Loader {
                    width: parent.width
                    active: root.popoverState.hasResult
                    visible: active
                    sourceComponent: Column {
                        width: list.width
                        // The result of the last search, in a box.
                        Item {
                            objectName: "resultCard"
                            width: parent.width
                            implicitHeight: resultBox.height + 8
                            Rectangle {
                                id: resultBox
                                x: 12
                                y: 4
                                width: parent.width - 24
                                height: result.implicitHeight
                                radius: 12
                                color: root.colors.card
                                border.width: 1
                                border.color: root.colors.divider
                                ResultCard {
                                    id: result
                                    width: parent.width
                                    compact: true
                                    session: root.popoverState.session
                                    colors: root.colors
                                    onSpeakRequested: root.popoverState.speak(root.popoverState.session.result.word)
                                    onSettingsRequested: root.popoverState.activeTab = PopoverState.Settings
                                }
                            }
                        }
                        PopoverDivider {
                            width: parent.width
                            color: root.colors.divider
                        }
                    }
                }
                Text {
                    objectName: "recentHeading"
                    visible: list.count > 0
                    width: parent.width
                    leftPadding: 14
                    rightPadding: 14
                    topPadding: 10
                    bottomPadding: 4
                    text: "RECENT"
                    color: root.colors.mutedText
                    font.pixelSize: 9
                    font.weight: root.colors.heavy
                    font.letterSpacing: 1
                }
            }

            delegate: Item {
                id: recentRow

                required property int index
                required property string word
                required property var translation
                required property bool isSaved

                // The ten newest only.
                readonly property bool shown: index < 10

                objectName: "recentRow" + index
                width: list.width
                height: shown ? Math.max(recentWord.implicitHeight, recentTranslation.implicitHeight) + 14 : 0
                visible: shown
                Accessible.role: Accessible.Button
                Accessible.name: word

                // The word keeps most of the width; the translation, pushed to
                // the trailing edge, what is left.
                readonly property real content: width - 28
                readonly property real markWidth: savedMark.visible ? savedMark.width + 8 : 0

                Text {
                    id: recentWord
                    x: 14
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(implicitWidth, Math.max(recentRow.content * 0.6,
                                                            recentRow.content - recentRow.markWidth - 8 - recentTranslation.implicitWidth))
                    text: recentRow.word
                    color: root.colors.primaryText
                    font.pixelSize: 13
                    font.weight: root.colors.semibold
                    elide: Text.ElideRight
                }
                Symbol {
                    id: savedMark
                    objectName: "savedMark"
                    x: recentWord.x + recentWord.width + 8
                    anchors.verticalCenter: parent.verticalCenter
                    visible: recentRow.isSaved
                    name: "checkmark.circle.fill"
                    color: root.colors.green
                    size: 10
                }
                Text {
                    id: recentTranslation
                    anchors.right: parent.right
                    anchors.rightMargin: 14
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.max(0, Math.min(implicitWidth, recentRow.content - recentWord.width - recentRow.markWidth - 8))
                    horizontalAlignment: Text.AlignRight
                    text: recentRow.translation === undefined || recentRow.translation === null ? "" : recentRow.translation
                    color: root.colors.secondaryText
                    font.pixelSize: 11
                    font.weight: root.colors.medium
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: root.popoverState.selectRecent(recentRow.index)
                }
            }
        }
    }
}
