import QtQuick
import QtQuick.Layouts

// One saved word: its header (word, pronunciation, translation, part of
// speech), and while expanded its definition, example, mnemonic, age and
// delete button. Its height is known as soon as it is made (no positioner
// to wait for), so that a list view makes only the rows it shows.
Item {
    id: root

    required property PopoverPalette colors
    property string wordId
    property string word
    property string phonetic
    property string partOfSpeech
    property string definition
    property string translation
    property string example
    property string mnemonic
    property var createdAt: 0
    property bool isExpanded: false
    // Words out the age of a saved word (the vault's filter model).
    property QtObject ageFormatter: null

    signal tapped()
    signal deleteRequested()
    signal speakRequested()

    objectName: "vaultRow:" + word
    implicitHeight: rowHeader.height + detailsLoader.height
    height: implicitHeight

    // The header.
    Item {
        id: rowHeader
        objectName: "rowHeader"
        width: root.width
        height: header.implicitHeight + 18
        Accessible.role: Accessible.Button
        Accessible.name: root.word

        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: root.tapped()
        }

        // The right end: the part of speech, then the chevron.
        Symbol {
            id: chevron
            anchors.right: parent.right
            anchors.rightMargin: 14
            anchors.verticalCenter: parent.verticalCenter
            name: root.isExpanded ? "chevron.up" : "chevron.down"
            color: root.colors.mutedText
            size: 9
            bold: true
        }
        Rectangle {
            id: posBadge
            anchors.right: chevron.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            visible: root.partOfSpeech.length > 0
            width: posText.implicitWidth + 12
            height: posText.implicitHeight + 6
            radius: 5
            color: root.colors.accentAt(0.08, 0.2)
            Text {
                id: posText
                anchors.centerIn: parent
                text: root.partOfSpeech.toUpperCase()
                color: root.colors.accent
                font.pixelSize: 8
                font.weight: root.colors.heavy
                font.letterSpacing: 0.3
            }
        }

        // The word, its speak button and pronunciation; the translation below.
        Item {
            id: header
            x: 14
            anchors.verticalCenter: parent.verticalCenter
            width: (posBadge.visible ? posBadge.x : chevron.x) - 8 - x
            implicitHeight: titleLine.height + (translationText.visible ? 3 + translationText.height : 0)
            height: implicitHeight

            Item {
                id: titleLine
                width: header.width
                height: wordText.implicitHeight

                Text {
                    id: wordText
                    // The word first; the pronunciation keeps what is left, a
                    // little at least.
                    width: Math.min(implicitWidth, titleLine.width - 5 - speak.width
                                    - (phoneticText.visible ? 5 + Math.min(phoneticText.implicitWidth, 48) : 0))
                    text: root.word
                    color: root.colors.primaryText
                    font.pixelSize: 13
                    font.weight: root.colors.bold
                    elide: Text.ElideRight
                }
                Symbol {
                    id: speak
                    x: wordText.width + 5
                    anchors.verticalCenter: wordText.verticalCenter
                    name: "speaker.wave.2.fill"
                    color: root.colors.accent
                    size: 9
                    Accessible.ignored: false
                    Accessible.role: Accessible.Button
                    Accessible.name: "Speak"
                    MouseArea {
                        anchors.fill: parent
                        anchors.margins: -4
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root.speakRequested()
                    }
                }
                Text {
                    id: phoneticText
                    x: speak.x + speak.width + 5
                    anchors.verticalCenter: wordText.verticalCenter
                    width: Math.max(0, Math.min(implicitWidth, titleLine.width - x))
                    visible: root.phonetic.length > 0
                    text: root.phonetic
                    color: root.colors.accent
                    font.pixelSize: 10
                    font.family: root.colors.monospace
                    elide: Text.ElideRight
                }
            }
            Text {
                id: translationText
                y: titleLine.height + 3
                width: header.width
                visible: root.translation.length > 0
                text: root.translation
                color: root.colors.accentText
                font.pixelSize: 11
                font.weight: root.colors.medium
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }
    }

    // The details, faded in and out; made only while the row is open or
    // closing, so that a long list of closed rows stays light.
    property real detailsHeight: 0

    Loader {
        id: detailsLoader
        y: rowHeader.height
        width: root.width
        height: item ? item.height : 0
        active: root.isExpanded || root.detailsHeight > 0
        sourceComponent: Item {
            id: holder
            objectName: "details"
            property bool open: false
            width: root.width
            height: open ? detailsColumn.implicitHeight : 0
            opacity: open ? 1 : 0
            clip: true
            onHeightChanged: root.detailsHeight = height
            Component.onCompleted: open = Qt.binding(() => root.isExpanded)
            Component.onDestruction: root.detailsHeight = 0

            Behavior on height { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
            Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }

            ColumnLayout {
                id: detailsColumn
                width: holder.width
                spacing: 8

                ColumnLayout {
                    Layout.leftMargin: 14
                    Layout.rightMargin: 14
                    Layout.fillWidth: true
                    visible: root.definition.length > 0
                    spacing: 3
                    DetailLabel { text: "DEFINITION" }
                    Text {
                        Layout.fillWidth: true
                        text: root.definition
                        color: root.colors.secondaryText
                        font.pixelSize: 11
                        font.weight: root.colors.medium
                        wrapMode: Text.Wrap
                        lineHeightMode: Text.FixedHeight
                        lineHeight: root.colors.lineHeightFor(11, 2)
                    }
                }
                ColumnLayout {
                    Layout.leftMargin: 14
                    Layout.rightMargin: 14
                    Layout.fillWidth: true
                    visible: root.example.length > 0
                    spacing: 3
                    DetailLabel { text: "EXAMPLE" }
                    Item {
                        Layout.fillWidth: true
                        implicitHeight: exampleText.implicitHeight
                        Rectangle {
                            width: 3
                            height: parent.height
                            radius: 1.5
                            color: root.colors.accent
                        }
                        Text {
                            id: exampleText
                            x: 3
                            width: parent.width - 3
                            leftPadding: 8
                            text: root.example
                            color: root.colors.secondaryText
                            font.pixelSize: 11
                            font.italic: true
                            wrapMode: Text.Wrap
                            lineHeightMode: Text.FixedHeight
                            lineHeight: root.colors.lineHeightFor(11, 2)
                        }
                    }
                }
                Rectangle {
                    objectName: "mnemonic"
                    Layout.leftMargin: 14
                    Layout.rightMargin: 14
                    Layout.fillWidth: true
                    visible: root.mnemonic.length > 0
                    implicitHeight: mnemonicText.implicitHeight + 16
                    radius: 8
                    color: root.colors.mnemonicBackground
                    border.width: 1
                    border.color: root.colors.mnemonicBorder
                    Text {
                        id: mnemonicText
                        x: 8
                        y: 8
                        width: parent.width - 16
                        text: root.mnemonic
                        color: root.colors.mnemonicText
                        font.pixelSize: 11
                        font.weight: root.colors.medium
                        wrapMode: Text.Wrap
                        lineHeightMode: Text.FixedHeight
                        lineHeight: root.colors.lineHeightFor(11, 2)
                    }
                }
                RowLayout {
                    Layout.leftMargin: 14
                    Layout.rightMargin: 14
                    Layout.bottomMargin: 10
                    Layout.fillWidth: true
                    spacing: 8
                    Item { Layout.fillWidth: true }
                    Text {
                        objectName: "age"
                        // Worked out each time the details are drawn.
                        text: root.ageFormatter ? root.ageFormatter.ageText(Number(root.createdAt)) : ""
                        color: root.colors.mutedText
                        font.pixelSize: 9
                        font.weight: root.colors.medium
                    }
                    Symbol {
                        objectName: "deleteButton"
                        name: "trash"
                        color: root.colors.red
                        size: 11
                        Accessible.ignored: false
                        Accessible.role: Accessible.Button
                        Accessible.name: "Delete"
                        MouseArea {
                            anchors.fill: parent
                            anchors.margins: -4
                            cursorShape: Qt.PointingHandCursor
                            onClicked: root.deleteRequested()
                        }
                    }
                }
            }
        }
    }

    component DetailLabel: Text {
        color: root.colors.mutedText
        font.pixelSize: 8
        font.weight: root.colors.heavy
        font.letterSpacing: 0.8
    }
}
