import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Quorvi.Views

// The settings: the shortcut, launch at login, automatic saving, the Look up
// button, the translation language, accessibility, and (with an update
// checker) the update checks. Shown in the popover's Settings tab and in the
// settings window.
Item {
    id: root

    required property QtObject appearance
    required property SettingsState settingsState
    // The application's version for the update section; empty without one.
    property string version: ""

    PopoverPalette {
        id: theme
        dark: root.appearance ? root.appearance.dark : false
    }

    // On screen when made, and again each time its window is shown; a
    // hidden window records no shortcut.
    Component.onCompleted: settingsState.appeared()
    Component.onDestruction: settingsState.disappeared()
    Connections {
        target: root.Window.window
        function onVisibleChanged() {
            if (root.Window.window && root.Window.window.visible)
                root.settingsState.appeared()
            else
                root.settingsState.disappeared()
        }
    }

    Flickable {
        id: flick
        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: sections.implicitHeight + 20
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: PopoverScrollBar { color: theme.secondaryText }

        ColumnLayout {
            id: sections
            x: 12
            y: 10
            width: flick.width - 24
            spacing: 16

            Section {
                title: "HOTKEY"
                Layout.fillWidth: true
                SettingsRow {
                    label: "Global shortcut"
                    Item {
                        implicitWidth: root.settingsState.isRecordingHotkey ? recording.implicitWidth : chip.implicitWidth
                        implicitHeight: root.settingsState.isRecordingHotkey ? recording.implicitHeight : chip.implicitHeight

                        Rectangle {
                            id: chip
                            objectName: "shortcutChip"
                            visible: !root.settingsState.isRecordingHotkey
                            implicitWidth: chipText.implicitWidth + 20
                            implicitHeight: chipText.implicitHeight + 8
                            width: implicitWidth
                            height: implicitHeight
                            radius: 6
                            color: theme.chip
                            Accessible.role: Accessible.Button
                            Accessible.name: "Global shortcut " + chipText.text
                            Text {
                                id: chipText
                                anchors.centerIn: parent
                                text: root.settingsState.hotkeyDisplay
                                color: theme.primaryText
                                font.pixelSize: 11
                                font.weight: theme.bold
                                font.family: theme.monospace
                            }
                            MouseArea {
                                anchors.fill: parent
                                cursorShape: Qt.PointingHandCursor
                                onClicked: root.settingsState.startRecordingHotkey()
                            }
                        }
                        Rectangle {
                            id: recording
                            objectName: "recordingChip"
                            visible: root.settingsState.isRecordingHotkey
                            implicitWidth: recordingText.implicitWidth + 20
                            implicitHeight: recordingText.implicitHeight + 8
                            width: implicitWidth
                            height: implicitHeight
                            radius: 6
                            color: theme.accentAt(0.1, 0.2)
                            Text {
                                id: recordingText
                                anchors.centerIn: parent
                                text: "Press keys..."
                                color: theme.accent
                                font.pixelSize: 11
                                font.weight: theme.bold
                            }
                        }
                    }
                }
                RowDivider {
                    visible: desktopOffer.visible
                }
                ColumnLayout {
                    id: desktopOffer
                    objectName: "desktopOffer"
                    visible: root.settingsState.desktopCaption !== ""
                    Layout.fillWidth: true
                    Layout.margins: 12
                    spacing: 8

                    Text {
                        objectName: "desktopCaption"
                        Layout.fillWidth: true
                        text: root.settingsState.desktopCaption
                        color: theme.secondaryText
                        font.pixelSize: 11
                        font.weight: theme.medium
                        wrapMode: Text.Wrap
                    }
                    Rectangle {
                        objectName: "desktopAction"
                        visible: root.settingsState.desktopActionLabel !== ""
                        Layout.fillWidth: true
                        implicitHeight: actionText.implicitHeight + 16
                        radius: 10
                        color: theme.accentAt(0.08, 0.15)
                        opacity: root.settingsState.desktopActionBusy ? 0.6 : 1
                        Accessible.role: Accessible.Button
                        Accessible.name: actionText.text
                        Text {
                            id: actionText
                            anchors.centerIn: parent
                            text: root.settingsState.desktopActionBusy ? "Turning On…" : root.settingsState.desktopActionLabel
                            color: theme.accent
                            font.pixelSize: 12
                            font.weight: theme.bold
                        }
                        MouseArea {
                            anchors.fill: parent
                            enabled: !root.settingsState.desktopActionBusy
                            cursorShape: Qt.PointingHandCursor
                            onClicked: root.settingsState.runDesktopAction()
                        }
                    }
                }
            }

            Section {
                title: "GENERAL"
                Layout.fillWidth: true
                SettingsRow {
                    label: "Launch at login"
                    PopoverSwitch {
                        objectName: "launchAtLoginSwitch"
                        colors: theme
                        checked: root.settingsState.launchAtLogin
                        Accessible.name: "Launch at login"
                        onToggled: {
                            root.settingsState.launchAtLogin = checked
                            // A refused change leaves the state as it was;
                            // follow it again.
                            checked = Qt.binding(() => root.settingsState.launchAtLogin)
                        }
                    }
                }
                RowDivider {}
                SettingsRow {
                    label: "Auto-save lookups"
                    PopoverSwitch {
                        objectName: "autoSaveSwitch"
                        colors: theme
                        checked: root.settingsState.autoSave
                        Accessible.name: "Auto-save lookups"
                        onToggled: {
                            root.settingsState.autoSave = checked
                            checked = Qt.binding(() => root.settingsState.autoSave)
                        }
                    }
                }
                RowDivider {}
                SettingsRow {
                    label: "Auto-popup on selection"
                    PopoverSwitch {
                        objectName: "autoPopupSwitch"
                        colors: theme
                        checked: root.settingsState.autoPopup
                        Accessible.name: "Auto-popup on selection"
                        onToggled: {
                            root.settingsState.autoPopup = checked
                            checked = Qt.binding(() => root.settingsState.autoPopup)
                        }
                    }
                }
            }

            Section {
                title: "LANGUAGE"
                Layout.fillWidth: true
                SettingsRow {
                    label: "Translate to"
                    LanguagePicker {
                        objectName: "languagePicker"
                    }
                }
            }

            Section {
                objectName: "practiceSection"
                title: "PRACTICE"
                Layout.fillWidth: true
                visible: root.settingsState.store !== null
                SettingsRow {
                    label: "New words a day"
                    Stepper {
                        objectName: "newPerDayStepper"
                        Accessible.name: "New words a day"
                        text: String(root.settingsState.store.practiceNewPerDay)
                        canDecrease: root.settingsState.store.practiceNewPerDay > 0
                        canIncrease: root.settingsState.store.practiceNewPerDay < 500
                        onDecreased: root.settingsState.store.practiceNewPerDay = Math.max(0, root.settingsState.store.practiceNewPerDay - 5)
                        onIncreased: root.settingsState.store.practiceNewPerDay = root.settingsState.store.practiceNewPerDay + 5
                    }
                }
                RowDivider {}
                SettingsRow {
                    label: "Target recall"
                    Stepper {
                        objectName: "retentionStepper"
                        Accessible.name: "Target recall"
                        readonly property int percent: Math.round(root.settingsState.store.desiredRetention * 100)
                        text: percent + "%"
                        canDecrease: percent > 80
                        canIncrease: percent < 97
                        onDecreased: root.settingsState.store.desiredRetention = (percent - 1) / 100
                        onIncreased: root.settingsState.store.desiredRetention = (percent + 1) / 100
                    }
                }
                RowDivider {}
                SettingsRow {
                    label: "Daily reminder"
                    PopoverSwitch {
                        objectName: "reminderSwitch"
                        colors: theme
                        checked: root.settingsState.store.practiceReminder
                        Accessible.name: "Daily reminder"
                        onToggled: {
                            root.settingsState.store.practiceReminder = checked
                            checked = Qt.binding(() => root.settingsState.store.practiceReminder)
                        }
                    }
                }
                RowDivider {
                    visible: root.settingsState.store.practiceReminder
                }
                SettingsRow {
                    visible: root.settingsState.store.practiceReminder
                    label: "Remind me at"
                    Stepper {
                        objectName: "reminderHourStepper"
                        Accessible.name: "Remind me at"
                        readonly property int hour: root.settingsState.store.practiceReminderHour
                        text: (hour < 10 ? "0" : "") + hour + ":00"
                        canDecrease: hour > 0
                        canIncrease: hour < 23
                        onDecreased: root.settingsState.store.practiceReminderHour = hour - 1
                        onIncreased: root.settingsState.store.practiceReminderHour = hour + 1
                    }
                }
            }

            Section {
                objectName: "ankiSection"
                visible: root.settingsState.hasAnki
                title: "ANKI"
                Layout.fillWidth: true
                SettingsRow {
                    label: "Send saved words to Anki"
                    PopoverSwitch {
                        objectName: "ankiSwitch"
                        colors: theme
                        checked: root.settingsState.ankiSendSavedWords
                        Accessible.name: "Send saved words to Anki"
                        onToggled: {
                            root.settingsState.ankiSendSavedWords = checked
                            checked = Qt.binding(() => root.settingsState.ankiSendSavedWords)
                        }
                    }
                }
                Text {
                    objectName: "ankiStatus"
                    Layout.fillWidth: true
                    Layout.leftMargin: 12
                    Layout.rightMargin: 12
                    Layout.topMargin: -4
                    Layout.bottomMargin: 10
                    text: root.settingsState.ankiStatus
                    color: theme.secondaryText
                    font.pixelSize: 11
                    wrapMode: Text.Wrap
                }
                RowDivider {}
                SettingsRow {
                    label: "Recall cards (translation → word)"
                    PopoverSwitch {
                        objectName: "ankiRecallSwitch"
                        colors: theme
                        checked: root.settingsState.ankiRecallCards
                        Accessible.name: "Recall cards"
                        onToggled: {
                            root.settingsState.ankiRecallCards = checked
                            checked = Qt.binding(() => root.settingsState.ankiRecallCards)
                        }
                    }
                }
            }

            Section {
                title: "PERMISSIONS"
                Layout.fillWidth: true
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.margins: 12
                    spacing: 8

                    Rectangle {
                        objectName: "grantAccessibility"
                        Layout.fillWidth: true
                        implicitHeight: grantRow.implicitHeight + 16
                        radius: 10
                        color: theme.accentAt(0.08, 0.15)
                        Accessible.role: Accessible.Button
                        Accessible.name: "Grant Accessibility Access"
                        Row {
                            id: grantRow
                            anchors.centerIn: parent
                            spacing: 6
                            Symbol {
                                anchors.verticalCenter: parent.verticalCenter
                                name: "lock.shield"
                                color: theme.accent
                                size: 11
                                bold: true
                            }
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: "Grant Accessibility Access"
                                color: theme.accent
                                font.pixelSize: 12
                                font.weight: theme.bold
                            }
                        }
                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: root.settingsState.grantAccessibility()
                        }
                    }
                    Text {
                        objectName: "accessibilityCaption"
                        Layout.fillWidth: true
                        text: root.settingsState.accessibilityCaption
                        color: theme.mutedText
                        font.pixelSize: 10
                        font.weight: theme.medium
                        wrapMode: Text.Wrap
                    }
                }
            }

            Section {
                objectName: "softwareUpdateSection"
                title: "SOFTWARE UPDATE"
                Layout.fillWidth: true
                visible: root.settingsState.hasUpdater
                SettingsRow {
                    label: "Automatically check for updates"
                    PopoverSwitch {
                        objectName: "automaticChecksSwitch"
                        colors: theme
                        checked: root.settingsState.automaticallyChecksForUpdates
                        Accessible.name: "Automatically check for updates"
                        onToggled: {
                            root.settingsState.automaticallyChecksForUpdates = checked
                            checked = Qt.binding(() => root.settingsState.automaticallyChecksForUpdates)
                        }
                    }
                }
                RowDivider {}
                RowLayout {
                    Layout.fillWidth: true
                    Layout.leftMargin: 12
                    Layout.rightMargin: 12
                    Layout.topMargin: 10
                    Layout.bottomMargin: 10
                    Text {
                        objectName: "versionLine"
                        Layout.fillWidth: true
                        text: "Version " + (root.version.length > 0 ? root.version : "\u2014")
                        color: theme.mutedText
                        font.pixelSize: 11
                        font.weight: theme.medium
                        elide: Text.ElideRight
                    }
                    CheckForUpdatesView {
                        updater: root.settingsState.updater
                        colors: theme
                        font.pixelSize: 12
                        font.weight: theme.bold
                    }
                }
            }
        }
    }

    // A titled section: the title above a rounded card holding the rows.
    component Section: ColumnLayout {
        id: section
        property string title
        default property alias content: card.data
        spacing: 6
        Text {
            leftPadding: 2
            text: section.title
            color: theme.mutedText
            font.pixelSize: 9
            font.weight: theme.heavy
            font.letterSpacing: 1
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: card.implicitHeight
            radius: 12
            color: theme.card
            border.width: 1
            border.color: theme.divider
            ColumnLayout {
                id: card
                anchors.left: parent.left
                anchors.right: parent.right
                spacing: 0
            }
        }
    }

    // A label on the left, its control on the right.
    component SettingsRow: RowLayout {
        id: row
        property string label
        default property alias control: slot.data
        Layout.fillWidth: true
        Layout.leftMargin: 12
        Layout.rightMargin: 12
        Layout.topMargin: 10
        Layout.bottomMargin: 10
        spacing: 8
        Text {
            Layout.fillWidth: true
            text: row.label
            color: theme.primaryText
            font.pixelSize: 12
            font.weight: theme.semibold
            elide: Text.ElideRight
        }
        Item {
            id: slot
            implicitWidth: childrenRect.width
            implicitHeight: childrenRect.height
        }
    }

    component RowDivider: Rectangle {
        Layout.fillWidth: true
        Layout.leftMargin: 12
        // Stops at the card's border, which is drawn under its rows.
        Layout.rightMargin: 1
        implicitHeight: 1
        color: theme.divider
    }

    // One of a stepper's two buttons.
    component StepButton: Rectangle {
        id: stepButton
        property string glyph
        property bool active: true
        signal activated()
        width: 24
        height: 22
        radius: 6
        color: stepArea.containsMouse && active ? theme.accentAt(0.10, 0.2) : theme.raised
        border.width: 1
        border.color: theme.fieldBorder
        Text {
            anchors.centerIn: parent
            text: stepButton.glyph
            color: stepButton.active ? theme.primaryText : theme.mutedText
            font.pixelSize: 13
            font.weight: theme.bold
        }
        MouseArea {
            id: stepArea
            anchors.fill: parent
            hoverEnabled: true
            enabled: stepButton.active
            cursorShape: Qt.PointingHandCursor
            onClicked: stepButton.activated()
        }
    }

    // A value with a minus and a plus beside it.
    component Stepper: Row {
        id: stepper
        property string text
        property bool canDecrease: true
        property bool canIncrease: true
        signal decreased()
        signal increased()
        spacing: 0
        Accessible.role: Accessible.SpinBox
        Accessible.description: text

        StepButton {
            objectName: "decrease"
            glyph: "−"
            active: stepper.canDecrease
            onActivated: stepper.decreased()
        }
        Text {
            width: 52
            height: 22
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            text: stepper.text
            color: theme.primaryText
            font.pixelSize: 12
            font.weight: theme.semibold
        }
        StepButton {
            objectName: "increase"
            glyph: "+"
            active: stepper.canIncrease
            onActivated: stepper.increased()
        }
    }

    // The translation language: a pop-up list of the 109 names.
    component LanguagePicker: ComboBox {
        id: picker
        implicitWidth: 140
        implicitHeight: 24
        model: root.settingsState.languages
        currentIndex: root.settingsState.languages.indexOf(root.settingsState.nativeLanguage)
        displayText: root.settingsState.nativeLanguage
        font.pixelSize: 12
        font.weight: theme.medium
        Accessible.name: "Translate to"
        onActivated: (index) => {
            root.settingsState.nativeLanguage = root.settingsState.languages[index]
            currentIndex = Qt.binding(() => root.settingsState.languages.indexOf(root.settingsState.nativeLanguage))
        }

        background: Rectangle {
            radius: 6
            color: theme.raised
            border.width: 1
            border.color: picker.activeFocus || picker.popup.visible ? theme.accent : theme.fieldBorder
        }
        contentItem: Text {
            leftPadding: 8
            rightPadding: 4
            verticalAlignment: Text.AlignVCenter
            text: picker.displayText
            color: theme.primaryText
            font: picker.font
            elide: Text.ElideRight
        }
        indicator: Symbol {
            x: picker.width - width - 8
            y: (picker.height - height) / 2
            name: "chevron.down"
            color: theme.secondaryText
            size: 8
        }
        delegate: ItemDelegate {
            id: option
            required property int index
            required property string modelData
            width: picker.popup.width - 8
            x: 4
            height: 24
            padding: 0
            leftPadding: 8
            highlighted: picker.highlightedIndex === index
            contentItem: Text {
                text: option.modelData
                color: option.highlighted ? "white" : theme.primaryText
                font.pixelSize: 12
                font.weight: option.modelData === root.settingsState.nativeLanguage ? theme.bold : theme.medium
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
            }
            background: Rectangle {
                radius: 5
                color: option.highlighted ? theme.accent : "transparent"
            }
        }
        popup: Popup {
            y: picker.height + 2
            width: Math.max(picker.width, 170)
            x: picker.width - width
            height: Math.min(listView.contentHeight + 8, 260)
            padding: 4
            margins: 8
            onAboutToShow: listView.positionViewAtIndex(Math.max(0, picker.currentIndex), ListView.Center)
            contentItem: ListView {
                id: listView
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                model: picker.delegateModel
                currentIndex: picker.highlightedIndex
                ScrollBar.vertical: PopoverScrollBar { color: theme.secondaryText }
            }
            background: Item {
                Shadow {
                    target: menuBackground
                    radius: 8
                    blur: 10
                    offsetY: 3
                    color: Qt.rgba(0, 0, 0, theme.dark ? 0.5 : 0.2)
                }
                Rectangle {
                    id: menuBackground
                    width: parent.width
                    height: parent.height
                    radius: 8
                    color: theme.raised
                    border.width: 1
                    border.color: theme.fieldBorder
                }
            }
        }
    }
}
