import QtQuick
import Quorvi.Views

// The four tabs: Dictionary, Vault, Practice (with the words due), Settings.
Item {
    id: root

    property PopoverState popoverState
    property PopoverPalette colors: PopoverPalette {}
    // Words due, shown on the Practice tab; 0 shows nothing.
    property int dueCount: 0

    implicitHeight: bar.height + 10 + 6

    Rectangle {
        id: bar
        x: 12
        y: 10
        width: root.width - 24
        height: tabs.height + 12
        radius: 14
        color: root.colors.tabBar

        Row {
            id: tabs
            x: 6
            y: 6
            width: bar.width - 12
            spacing: 6

            Repeater {
                model: [
                    { tab: PopoverState.Dictionary, title: "Dictionary" },
                    { tab: PopoverState.Vault, title: "Vault" },
                    { tab: PopoverState.Practice, title: "Practice" },
                    { tab: PopoverState.Settings, title: "Settings" }
                ]

                Item {
                    id: tabButton

                    required property var modelData
                    readonly property bool selected: root.popoverState && root.popoverState.activeTab === modelData.tab
                    readonly property color foreground: selected ? root.colors.accent : root.colors.secondaryText

                    objectName: "tab" + modelData.title
                    width: (tabs.width - 3 * tabs.spacing) / 4
                    height: label.height + 14
                    Accessible.role: Accessible.PageTab
                    Accessible.name: modelData.title
                    Accessible.selected: selected

                    Shadow {
                        visible: tabButton.selected
                        target: tabBackground
                        radius: 10
                        blur: 2
                        offsetY: 1
                        color: root.colors.shadow
                    }
                    Rectangle {
                        id: tabBackground
                        width: parent.width
                        height: parent.height
                        radius: 10
                        color: tabButton.selected ? root.colors.raised : "transparent"
                    }
                    Row {
                        id: label
                        anchors.centerIn: parent
                        spacing: 5
                        Text {
                            id: titleText
                            anchors.verticalCenter: parent.verticalCenter
                            text: tabButton.modelData.title
                            color: tabButton.foreground
                            font.pixelSize: 11
                            font.weight: root.colors.bold
                        }
                        Rectangle {
                            id: dueBadge
                            objectName: "practiceDueBadge"
                            anchors.verticalCenter: parent.verticalCenter
                            visible: tabButton.modelData.tab === PopoverState.Practice && root.dueCount > 0
                            width: Math.max(height, dueText.implicitWidth + 8)
                            height: dueText.implicitHeight + 2
                            radius: height / 2
                            color: root.colors.accent
                            Text {
                                id: dueText
                                anchors.centerIn: parent
                                text: root.dueCount > 99 ? "99+" : String(root.dueCount)
                                color: "white"
                                font.pixelSize: 9
                                font.weight: root.colors.heavy
                            }
                        }
                    }
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root.popoverState.activeTab = tabButton.modelData.tab
                    }
                }
            }
        }
    }
}
