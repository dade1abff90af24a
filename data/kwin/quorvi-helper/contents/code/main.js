// Quorvi's helper inside KWin: on Wayland only the compositor knows where
// windows and the pointer are, and only it can place a window.
//
// Quorvi loads a copy of this file with its own bus name filled in below
// (it may own no well-known name), and talks to it over the session bus:
//  - Poll(state): a long poll. Quorvi answers with a JSON array of commands
//    within 20 s (a callDBus call dies silently at the 25 s D-Bus timeout,
//    and then this loop would stop); each Poll carries the state, so a
//    "report" command is answered by the very next Poll.
//  - Update(state): pushed when the active window or the pointer changes.
//    At most one is in flight; changes meanwhile are sent once it returns.
// A state is JSON: {serial, cursor: {x, y}, active: {id, pid, buffer: {x,
// y, w, h}} or null}. JSON keeps the D-Bus signature a plain "s" whatever
// the engine makes of JavaScript numbers.

var service = "@QUORVI_SERVICE@";
var objectPath = "/org/quorvi/Quorvi/KWin";
var iface = "org.quorvi.Quorvi.KWin";

// Quorvi's floating windows, known by process and title: {pid, title, x, y,
// w, h}. A rule outlives its window: a hidden window comes back as a new
// client, placed again by clientAdded.
var rules = [];
// The windows that had the focus, newest first, none of Quorvi's floating
// ones: the focus goes back to the first still there.
var recentFocus = [];
var serial = 0;
var pushing = 0; // when the Update in flight was sent, 0 when none is
var pushAgain = false;

function ruleFor(client) {
    if (!client)
        return null;
    var caption = String(client.caption);
    for (var i = 0; i < rules.length; ++i) {
        var rule = rules[i];
        // KWin appends " <2>" to the captions of windows that share one.
        if (client.pid === rule.pid && (caption === rule.title || caption.indexOf(rule.title + " <") === 0))
            return rule;
    }
    return null;
}

function rectOf(g) {
    return {x: g.x, y: g.y, w: g.width, h: g.height};
}

function state() {
    var cursor = workspace.cursorPos;
    var result = {serial: serial, cursor: {x: cursor.x, y: cursor.y}, active: null};
    var active = workspace.activeClient;
    if (active) {
        result.active = {
            id: String(active.internalId),
            pid: active.pid,
            ours: ruleFor(active) !== null,
            buffer: rectOf(active.bufferGeometry)
        };
    }
    return JSON.stringify(result);
}

function push() {
    // A call whose reply never came (Quorvi busy past the D-Bus timeout)
    // never calls back: after 30 s it is taken for lost.
    if (pushing && Date.now() - pushing < 30000) {
        pushAgain = true;
        return;
    }
    pushing = Date.now();
    pushAgain = false;
    callDBus(service, objectPath, iface, "Update", state(), function () {
        pushing = 0;
        if (pushAgain)
            push();
    });
}

function restoreFocus(client) {
    for (var i = 0; i < recentFocus.length; ++i) {
        var other = recentFocus[i];
        if (other !== client && ruleFor(other) === null) {
            workspace.activeClient = other;
            return;
        }
    }
}

// Puts one of Quorvi's windows where its rule says. The first time, the
// window may have taken the focus when it was mapped: the focus goes back,
// so typing goes on in the editor; KWin may also activate it a moment after
// it was added. Later activations (a click into the panel) are the user's
// and stay.
function adopt(client, rule) {
    client.noBorder = true;
    client.keepAbove = true;
    client.skipTaskbar = true;
    client.skipSwitcher = true;
    client.skipPager = true;
    client.frameGeometry = {x: rule.x, y: rule.y, width: rule.w, height: rule.h};
    if (client.quorviAdopted)
        return;
    client.quorviAdopted = true;
    if (workspace.activeClient === client)
        restoreFocus(client);
    else
        client.quorviAdoptedAt = Date.now();
}

function isCount(value, low, high) {
    return typeof value === "number" && Math.floor(value) === value && value >= low && value <= high;
}

function place(command) {
    if (!isCount(command.pid, 1, 2147483647) || typeof command.title !== "string" || command.title.length === 0 ||
        !isCount(command.x, -100000, 100000) || !isCount(command.y, -100000, 100000) ||
        !isCount(command.w, 1, 100000) || !isCount(command.h, 1, 100000))
        return;
    var rule = null;
    for (var i = 0; i < rules.length; ++i) {
        if (rules[i].pid === command.pid && rules[i].title === command.title)
            rule = rules[i];
    }
    if (!rule) {
        rule = {pid: command.pid, title: command.title};
        rules.push(rule);
    }
    rule.x = command.x;
    rule.y = command.y;
    rule.w = command.w;
    rule.h = command.h;
    var clients = workspace.clientList();
    for (var j = 0; j < clients.length; ++j) {
        if (ruleFor(clients[j]) === rule)
            adopt(clients[j], rule);
    }
}

function forget(command) {
    rules = rules.filter(function (rule) {
        return !(rule.pid === command.pid && rule.title === command.title);
    });
}

function run(command) {
    if (!command || typeof command !== "object")
        return;
    if (command.op === "report" && isCount(command.serial, 0, 9007199254740991))
        serial = Math.max(serial, command.serial);
    else if (command.op === "place")
        place(command);
    else if (command.op === "forget")
        forget(command);
}

function poll() {
    callDBus(service, objectPath, iface, "Poll", state(), function (reply) {
        var commands = [];
        try {
            commands = JSON.parse(String(reply));
        } catch (e) {
            commands = [];
        }
        if (Array.isArray(commands))
            commands.forEach(run);
        poll();
    });
}

workspace.clientAdded.connect(function (client) {
    var rule = ruleFor(client);
    if (rule)
        adopt(client, rule);
    // A window shown before it got its title, or before its rule arrived.
    client.captionChanged.connect(function () {
        var later = ruleFor(client);
        if (later && !client.quorviAdopted)
            adopt(client, later);
    });
});

workspace.clientRemoved.connect(function (client) {
    recentFocus = recentFocus.filter(function (other) {
        return other !== client;
    });
});

workspace.clientActivated.connect(function (client) {
    if (client) {
        if (ruleFor(client) === null) {
            recentFocus = [client].concat(recentFocus.filter(function (other) {
                return other !== client;
            })).slice(0, 8);
        } else if (client.quorviAdoptedAt && Date.now() - client.quorviAdoptedAt < 1000) {
            client.quorviAdoptedAt = 0;
            restoreFocus(client);
        }
    }
    push();
});

workspace.cursorPosChanged.connect(push);

if (workspace.activeClient)
    recentFocus = [workspace.activeClient];
poll();
