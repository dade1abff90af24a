#pragma once

#include <QString>

#include <QCoroTask>

namespace quorvi {

class ClientServices;

// `quorvi vault --export FILE`: the signed-in user's vault written to FILE
// in the format of its extension. Gives the exit status; messages go to
// standard error, the summary to standard output.
QCoro::Task<int> exportVaultCommand(ClientServices &services, QString path);

// `quorvi vault --to-anki`: every vault word the flash-card program does not
// have yet sent to it; what it cannot take now waits in the queue.
QCoro::Task<int> sendVaultToAnkiCommand(ClientServices &services);

} // namespace quorvi
