#pragma once

#include <QDBusConnection>
#include <QString>

namespace quorvi {

class QuorviDBusService;

// One Quorvi per session: the first process owns the bus name
// org.quorvi.Quorvi; a later one asks it to open its popover and ends.
class SingleInstance
{
public:
    enum class Role {
        Primary,   // this process owns the name and serves the D-Bus entry
        Secondary, // another instance runs; this process should exit with exitCode
        NoBus,     // no session bus: run on, without the D-Bus entry (see message)
    };
    struct Result {
        Role role = Role::NoBus;
        // For Secondary: 0 once the running instance took the Activate call,
        // 1 when it did not answer (message says why).
        int exitCode = 0;
        QString message;
    };

    // Exports `service` at /org/quorvi/Quorvi, then asks for the name, so a
    // call that started this process through D-Bus activation finds the
    // object the moment the name is ours. When the name is taken, calls
    // Activate on its owner instead (the export is withdrawn).
    static Result claim(QuorviDBusService *service, QDBusConnection bus = QDBusConnection::sessionBus());
};

} // namespace quorvi
