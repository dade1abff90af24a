// Round trips to Quorvi's GNOME Shell extension, and a key press to the
// extension's shortcut signal, in a headless Shell:
//   tests/wayland/gnome-session.sh gjs bench/wayland/gnome-extension.js
// Prints p50 and p99 of each; keys go in through Mutter's remote desktop.
const {Gio, GLib} = imports.gi;

const bus = Gio.DBus.session;
const ROUNDS = 300;
const PRESSES = 60;

function extension(method, args = null) {
    return bus.call_sync('org.quorvi.Quorvi.Shell', '/org/quorvi/Quorvi/Shell', 'org.quorvi.Quorvi.Shell', method,
        args, null, Gio.DBusCallFlags.NONE, 2000, null);
}

function report(what, microseconds) {
    microseconds.sort((a, b) => a - b);
    const at = q => (microseconds[Math.min(microseconds.length - 1, Math.floor(microseconds.length * q))] / 1000)
        .toFixed(2);
    print(`${what} (${microseconds.length}): p50 ${at(0.5)} ms, p99 ${at(0.99)} ms`);
}

extension('Hello');
for (const method of ['GetPointer', 'GetFocusedWindow', 'GetPrimarySelection']) {
    const times = [];
    for (let i = 0; i < ROUNDS; i++) {
        const start = GLib.get_monotonic_time();
        extension(method);
        times.push(GLib.get_monotonic_time() - start);
    }
    report(method, times);
}

const remote = 'org.gnome.Mutter.RemoteDesktop';
const [session] = bus.call_sync(remote, '/org/gnome/Mutter/RemoteDesktop', remote, 'CreateSession', null, null,
    Gio.DBusCallFlags.NONE, -1, null).deepUnpack();
const inSession = (method, args) => bus.call_sync(remote, session, `${remote}.Session`, method, args, null,
    Gio.DBusCallFlags.NONE, -1, null);
inSession('Start', null);
const key = (code, pressed) => inSession('NotifyKeyboardKeycode', new GLib.Variant('(ub)', [code, pressed]));
const ALT = 56, D = 32;
extension('SetShortcut', new GLib.Variant('(as)', [['<Alt>d']]));

const loop = new GLib.MainLoop(null, false);
const latencies = [];
let pressedAt = 0;
const press = () => {
    key(ALT, true);
    pressedAt = GLib.get_monotonic_time();
    key(D, true);
    return GLib.SOURCE_REMOVE;
};
bus.signal_subscribe(null, 'org.quorvi.Quorvi.Shell', 'ShortcutPressed', '/org/quorvi/Quorvi/Shell', null,
    Gio.DBusSignalFlags.NONE, () => {
        latencies.push(GLib.get_monotonic_time() - pressedAt);
        key(D, false);
        key(ALT, false);
        if (latencies.length < PRESSES)
            GLib.timeout_add(GLib.PRIORITY_DEFAULT, 30, press);
        else
            loop.quit();
    });
GLib.timeout_add(GLib.PRIORITY_DEFAULT, 500, press);
GLib.timeout_add(GLib.PRIORITY_DEFAULT, 30000, () => {
    loop.quit();
    return GLib.SOURCE_REMOVE;
});
loop.run();
report('key press to ShortcutPressed', latencies);
inSession('Stop', null);
