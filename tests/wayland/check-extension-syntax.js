// Parses each form of the GNOME Shell extension as the Shell of its
// generation would load it: the legacy file as a script, the GNOME 45+ file
// as an ES module. Outside a Shell neither can be run (its imports live in
// the Shell's resources), so this is how far a check goes here.
//   gjs check-extension-syntax.js LEGACY.js MODULE.js
const {GLib} = imports.gi;

let failed = false;
for (const [path, target] of [[ARGV[0], 'script'], [ARGV[1], 'module']]) {
    try {
        const [, bytes] = GLib.file_get_contents(path);
        Reflect.parse(new TextDecoder().decode(bytes), {target, source: path});
    } catch (e) {
        printerr(`${path}: ${e}`);
        failed = true;
    }
}
imports.system.exit(failed ? 1 : 0);
