// Quorvi's part inside GNOME Shell: what an application cannot do on GNOME's
// Wayland session. It takes the look-up shortcut, reads the primary
// selection and says when it changes, tells where the pointer and the
// focused window are, places Quorvi's floating windows (above the others,
// leaving the keyboard with the window that had it), and puts Quorvi in the
// top bar, as GNOME has no tray. It talks to Quorvi on the session bus only.
//
// Written for GNOME 43-44 (imports); the GNOME 45+ form is made from this
// file at build time, by swapping the two marked blocks (see
// data/gnome-shell/make-extension.cmake).

// @imports-begin
const {Clutter, Gio, GLib, GObject, Meta, Shell, St} = imports.gi;
const Main = imports.ui.main;
const PanelMenu = imports.ui.panelMenu;
const PopupMenu = imports.ui.popupMenu;
const ExtensionUtils = imports.misc.extensionUtils;
// @imports-end

const BUS_NAME = 'org.quorvi.Quorvi.Shell';
const OBJECT_PATH = '/org/quorvi/Quorvi/Shell';
const PROTOCOL_VERSION = 1;
const SHORTCUT_KEY = 'lookup-shortcut';

const APP_NAME = 'org.quorvi.Quorvi';
const APP_PATH = '/org/quorvi/Quorvi';
const APP_INTERFACE = 'org.quorvi.Quorvi';

// Quorvi's floating windows carry titles of this shape on Wayland.
const FLOATING_PREFIX = 'quorvi-floating-';
const MAX_TITLE = 256;
const MAX_COORDINATE = 100000;
const MAX_SIZE = 20000;
const MAX_SELECTION = 1024 * 1024;
// A selection owner that never answers must not hold Quorvi's look-up.
const SELECTION_TIMEOUT_MS = 400;
// A new window may take the focus a moment after it is shown.
const FOCUS_GRACE_MS = 500;

const MENU_ITEMS = ['open', 'lookup', 'practice', 'settings', 'quit'];

const INTERFACE = `<node>
<interface name="org.quorvi.Quorvi.Shell">
  <method name="Hello">
    <arg name="version" type="u" direction="out"/>
  </method>
  <method name="GetPointer">
    <arg name="x" type="i" direction="out"/>
    <arg name="y" type="i" direction="out"/>
  </method>
  <method name="GetFocusedWindow">
    <arg name="found" type="b" direction="out"/>
    <arg name="pid" type="x" direction="out"/>
    <arg name="x" type="i" direction="out"/>
    <arg name="y" type="i" direction="out"/>
    <arg name="width" type="i" direction="out"/>
    <arg name="height" type="i" direction="out"/>
  </method>
  <method name="GetPrimarySelection">
    <arg name="found" type="b" direction="out"/>
    <arg name="text" type="s" direction="out"/>
  </method>
  <method name="PlaceWindow">
    <arg name="title" type="s" direction="in"/>
    <arg name="x" type="i" direction="in"/>
    <arg name="y" type="i" direction="in"/>
    <arg name="width" type="i" direction="in"/>
    <arg name="height" type="i" direction="in"/>
  </method>
  <method name="ForgetWindow">
    <arg name="title" type="s" direction="in"/>
  </method>
  <method name="SetShortcut">
    <arg name="accelerators" type="as" direction="in"/>
  </method>
  <method name="FindWindow">
    <arg name="title_prefix" type="s" direction="in"/>
    <arg name="found" type="b" direction="out"/>
    <arg name="x" type="i" direction="out"/>
    <arg name="y" type="i" direction="out"/>
    <arg name="width" type="i" direction="out"/>
    <arg name="height" type="i" direction="out"/>
    <arg name="above" type="b" direction="out"/>
  </method>
  <method name="ActivateMenuItem">
    <arg name="item" type="s" direction="in"/>
  </method>
  <signal name="ShortcutPressed"/>
  <signal name="PrimarySelectionChanged"/>
  <signal name="FocusChanged"/>
</interface>
</node>`;

function refuse(invocation, message) {
    invocation.return_dbus_error('org.freedesktop.DBus.Error.InvalidArgs', message);
}

function isWhole(value, low, high) {
    return Number.isInteger(value) && value >= low && value <= high;
}

// GNOME's accelerator text: modifiers in angle brackets, then one key name.
function isAccelerator(text) {
    return typeof text === 'string' && text.length > 0 && text.length <= 64 &&
        /^(<(Alt|Control|Ctrl|Primary|Shift|Super|Meta|Hyper)>)*[A-Za-z0-9_]+$/.test(text);
}

const QuorviButton = GObject.registerClass(
class QuorviButton extends PanelMenu.Button {
    _init(core) {
        super._init(0.5, 'Quorvi');
        this._core = core;
        this.add_child(new St.Icon({
            gicon: new Gio.ThemedIcon({names: ['org.quorvi.Quorvi-symbolic', 'accessories-dictionary-symbolic']}),
            style_class: 'system-status-icon',
        }));
        for (const [label, item] of [['Open Quorvi', 'open'], ['Look Up Selection', 'lookup'],
            ['Practice', 'practice'], ['Settings…', 'settings']]) {
            const menuItem = this.menu.addAction(label, () => core.activateMenuItem(item));
            if (item === 'practice')
                this._practiceItem = menuItem;
        }
        // The words due, asked each time the menu opens, as the tray's menu
        // shows them.
        this.menu.connect('open-state-changed', (_menu, open) => {
            if (open)
                core.askDueCount(count => this._practiceItem?.label.set_text(
                    count > 0 ? `Practice (${count} due)` : 'Practice'));
        });
        this.menu.addMenuItem(new PopupMenu.PopupSeparatorMenuItem());
        this.menu.addAction('Quit', () => core.activateMenuItem('quit'));
    }

    // A click opens Quorvi's own popover, as the tray icon's does; the other
    // buttons open the menu.
    vfunc_event(event) {
        if (event.type() === Clutter.EventType.BUTTON_PRESS && event.get_button() === Clutter.BUTTON_PRIMARY) {
            this._core.activateMenuItem('open');
            return Clutter.EVENT_STOP;
        }
        return super.vfunc_event(event);
    }
});

class QuorviCore {
    constructor(getSettings) {
        this._getSettings = getSettings;
    }

    enable() {
        this._settings = this._getSettings();
        // Quorvi's connections that said Hello, by unique name: their pids.
        this._clients = new Map();
        this._watches = new Map();
        // Where Quorvi wants its floating windows, by pid and title.
        this._places = new Map();
        this._lastForeign = null;
        this._signals = [];

        this._exported = Gio.DBusExportedObject.wrapJSObject(INTERFACE, this);
        this._exported.export(Gio.DBus.session, OBJECT_PATH);
        this._nameId = Gio.bus_own_name_on_connection(Gio.DBus.session, BUS_NAME, Gio.BusNameOwnerFlags.NONE,
            null, null);

        Main.wm.addKeybinding(SHORTCUT_KEY, this._settings, Meta.KeyBindingFlags.IGNORE_AUTOREPEAT,
            Shell.ActionMode.NORMAL, () => this._shortcutPressed());

        const selection = global.display.get_selection();
        this._connect(selection, 'owner-changed', (_selection, type) => {
            if (type === Meta.SelectionType.SELECTION_PRIMARY)
                this._exported.emit_signal('PrimarySelectionChanged', null);
        });
        this._connect(global.display, 'notify::focus-window', () => this._focusChanged());
        this._connect(global.display, 'window-created', (_display, window) => this._windowCreated(window));
        this._focusChanged();

        this._button = new QuorviButton(this);
        Main.panel.addToStatusArea('quorvi', this._button);
    }

    disable() {
        Main.wm.removeKeybinding(SHORTCUT_KEY);
        for (const [object, id] of this._signals)
            object.disconnect(id);
        this._signals = [];
        for (const id of this._watches.values())
            Gio.bus_unwatch_name(id);
        this._watches.clear();
        this._clients.clear();
        this._places.clear();
        this._lastForeign = null;
        Gio.bus_unown_name(this._nameId);
        this._exported.unexport();
        this._exported = null;
        this._button.destroy();
        this._button = null;
        this._settings = null;
    }

    _connect(object, signal, handler) {
        this._signals.push([object, object.connect(signal, handler)]);
    }

    // --- D-Bus methods ---

    HelloAsync(_parameters, invocation) {
        const sender = invocation.get_sender();
        if (!this._clients.has(sender)) {
            let pid = 0;
            try {
                const reply = Gio.DBus.session.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus',
                    'org.freedesktop.DBus', 'GetConnectionUnixProcessID', new GLib.Variant('(s)', [sender]),
                    new GLib.VariantType('(u)'), Gio.DBusCallFlags.NONE, 1000, null);
                [pid] = reply.deepUnpack();
            } catch (e) {
                invocation.return_dbus_error('org.freedesktop.DBus.Error.Failed', 'no pid for the caller');
                return;
            }
            this._clients.set(sender, pid);
            this._watches.set(sender, Gio.bus_watch_name_on_connection(Gio.DBus.session, sender,
                Gio.BusNameWatcherFlags.NONE, null, () => this._clientGone(sender)));
        }
        invocation.return_value(new GLib.Variant('(u)', [PROTOCOL_VERSION]));
    }

    GetPointer() {
        const [x, y] = global.get_pointer();
        return [x, y];
    }

    GetFocusedWindow() {
        const window = global.display.focus_window;
        if (!window)
            return [false, -1, 0, 0, 0, 0];
        const rect = window.get_buffer_rect();
        const pid = window.get_pid();
        return [true, pid > 0 ? pid : -1, rect.x, rect.y, rect.width, rect.height];
    }

    GetPrimarySelectionAsync(_parameters, invocation) {
        let answered = false;
        let timeout = 0;
        const answer = (found, text) => {
            if (answered)
                return;
            answered = true;
            if (timeout)
                GLib.source_remove(timeout);
            invocation.return_value(new GLib.Variant('(bs)', [found, text]));
        };
        timeout = GLib.timeout_add(GLib.PRIORITY_DEFAULT, SELECTION_TIMEOUT_MS, () => {
            timeout = 0;
            answer(false, '');
            return GLib.SOURCE_REMOVE;
        });
        St.Clipboard.get_default().get_text(St.ClipboardType.PRIMARY, (_clipboard, text) => {
            const found = typeof text === 'string' && text.length > 0 && text.length <= MAX_SELECTION;
            answer(found, found ? text : '');
        });
    }

    PlaceWindowAsync([title, x, y, width, height], invocation) {
        const pid = this._clients.get(invocation.get_sender());
        if (pid === undefined)
            return refuse(invocation, 'say Hello first');
        if (!title.startsWith(FLOATING_PREFIX) || title.length > MAX_TITLE)
            return refuse(invocation, 'not a floating window\'s title');
        if (!isWhole(x, -MAX_COORDINATE, MAX_COORDINATE) || !isWhole(y, -MAX_COORDINATE, MAX_COORDINATE) ||
            !isWhole(width, 1, MAX_SIZE) || !isWhole(height, 1, MAX_SIZE))
            return refuse(invocation, 'a rectangle out of range');
        const place = {pid, title, x, y, width, height};
        this._places.set(`${pid}\n${title}`, place);
        for (const window of this._windowsOf(pid, title))
            this._adopt(window, place);
        return invocation.return_value(null);
    }

    ForgetWindowAsync([title], invocation) {
        const pid = this._clients.get(invocation.get_sender());
        if (pid === undefined)
            return refuse(invocation, 'say Hello first');
        this._places.delete(`${pid}\n${title}`);
        return invocation.return_value(null);
    }

    SetShortcutAsync([accelerators], invocation) {
        if (!this._clients.has(invocation.get_sender()))
            return refuse(invocation, 'say Hello first');
        if (accelerators.length > 4 || !accelerators.every(isAccelerator))
            return refuse(invocation, 'not a list of key combinations');
        // Mutter takes the key's new value at once.
        this._settings.set_strv(SHORTCUT_KEY, accelerators);
        return invocation.return_value(null);
    }

    // The frame of a shown floating window of the caller's, for tests and
    // diagnostics.
    FindWindowAsync([prefix], invocation) {
        const pid = this._clients.get(invocation.get_sender()) ?? this._pidOf(invocation.get_sender());
        if (typeof prefix !== 'string' || prefix.length > MAX_TITLE)
            return refuse(invocation, 'not a title');
        for (const actor of global.get_window_actors()) {
            const window = actor.meta_window;
            if (window.get_pid() !== pid || !(window.get_title() ?? '').startsWith(prefix) || window.minimized ||
                !actor.visible)
                continue;
            const rect = window.get_frame_rect();
            return invocation.return_value(new GLib.Variant('(biiiib)',
                [true, rect.x, rect.y, rect.width, rect.height, window.is_above()]));
        }
        return invocation.return_value(new GLib.Variant('(biiiib)', [false, 0, 0, 0, 0, false]));
    }

    // The top-bar menu's items, as a click on them runs them.
    ActivateMenuItemAsync([item], invocation) {
        if (!MENU_ITEMS.includes(item))
            return refuse(invocation, 'no such menu item');
        this.activateMenuItem(item);
        return invocation.return_value(null);
    }

    // --- the rest ---

    activateMenuItem(item) {
        const method = {
            open: 'Activate', lookup: 'LookUpSelection', practice: 'OpenPractice', settings: 'OpenSettings',
            quit: 'Quit',
        }[item];
        // The running Quorvi that said Hello; else the one the bus starts.
        const [client] = this._clients.keys();
        Gio.DBus.session.call(client ?? APP_NAME, APP_PATH, APP_INTERFACE, method, null, null,
            Gio.DBusCallFlags.NONE, 5000, null, (connection, result) => {
                try {
                    connection.call_finish(result);
                } catch (e) {
                    log(`Quorvi: ${method} failed: ${e.message}`);
                }
            });
    }

    // Only a running Quorvi is asked: the menu must not start one.
    askDueCount(show) {
        const [client] = this._clients.keys();
        if (!client)
            return;
        Gio.DBus.session.call(client, APP_PATH, APP_INTERFACE, 'PracticeDueCount', null,
            new GLib.VariantType('(i)'), Gio.DBusCallFlags.NO_AUTO_START, 2000, null, (connection, result) => {
                try {
                    const [count] = connection.call_finish(result).deepUnpack();
                    show(Number.isInteger(count) && count >= 0 ? count : 0);
                } catch (e) {
                    log(`Quorvi: PracticeDueCount failed: ${e.message}`);
                }
            });
    }

    _pidOf(sender) {
        try {
            const reply = Gio.DBus.session.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus',
                'org.freedesktop.DBus', 'GetConnectionUnixProcessID', new GLib.Variant('(s)', [sender]),
                new GLib.VariantType('(u)'), Gio.DBusCallFlags.NONE, 1000, null);
            return reply.deepUnpack()[0];
        } catch (e) {
            return -1;
        }
    }

    _clientGone(sender) {
        const pid = this._clients.get(sender);
        this._clients.delete(sender);
        const watch = this._watches.get(sender);
        if (watch !== undefined)
            Gio.bus_unwatch_name(watch);
        this._watches.delete(sender);
        for (const [key, place] of this._places) {
            if (place.pid === pid)
                this._places.delete(key);
        }
    }

    _shortcutPressed() {
        if (this._clients.size > 0)
            this._exported.emit_signal('ShortcutPressed', null);
        else
            this.activateMenuItem('lookup');
    }

    _isOurs(window) {
        return this._places.has(`${window.get_pid()}\n${window.get_title()}`);
    }

    _windowsOf(pid, title) {
        return global.get_window_actors().map(actor => actor.meta_window)
            .filter(window => window.get_pid() === pid && window.get_title() === title);
    }

    _focusChanged() {
        const window = global.display.focus_window;
        if (!window)
            return;
        if (this._isOurs(window)) {
            // Mapping it took the keyboard from the editor: it goes back.
            if (window._quorviAdoptedAt && GLib.get_monotonic_time() - window._quorviAdoptedAt < FOCUS_GRACE_MS * 1000)
                this._restoreFocus(window);
            return;
        }
        const changed = this._lastForeign !== null && this._lastForeign !== window;
        this._lastForeign = window;
        if (changed && this._exported)
            this._exported.emit_signal('FocusChanged', null);
    }

    _restoreFocus(ours) {
        const other = this._lastForeign;
        if (other && other !== ours && !other.minimized && other.get_workspace() !== null)
            other.activate(global.get_current_time());
    }

    _windowCreated(window) {
        // A new Wayland window has neither its title nor its pid when it is
        // created; it has both once shown.
        const id = window.connect('shown', () => {
            window.disconnect(id);
            const place = this._places.get(`${window.get_pid()}\n${window.get_title()}`);
            if (place)
                this._adopt(window, place);
        });
    }

    _adopt(window, place) {
        if (window.get_frame_rect().x !== place.x || window.get_frame_rect().y !== place.y)
            window.move_frame(true, place.x, place.y);
        if (!window.is_above())
            window.make_above();
        if (window._quorviAdoptedAt)
            return;
        window._quorviAdoptedAt = GLib.get_monotonic_time();
        if (global.display.focus_window === window)
            this._restoreFocus(window);
    }
}

// @entry-begin
function init() {
    return new QuorviCore(() => ExtensionUtils.getSettings());
}
// @entry-end
