#pragma once

#include <QStringList>

namespace quorvi {

class ClientServices;

// `quorvi practice`: the due words reviewed in a terminal (the word; Enter
// shows the answer; 1–4 grade it; q quits). `--due` prints how many words
// are due, for a status bar. `--replay FILE` schedules a review history
// from a CSV file and prints what the scheduler makes of each row, touching
// nothing.
struct PracticeOptions {
    enum class Mode { Review, Due, Replay };
    Mode mode = Mode::Review;
    QString file;

    // Nothing parsed and `error` set when the arguments are wrong.
    static PracticeOptions parse(const QStringList &arguments, QString *error);
    // Whether the command needs the account and the services.
    bool needsServices() const { return mode != Mode::Replay; }
};

// Exit status: 0 done, 1 failed.
int runPracticeReplay(const QString &file);
int runPractice(ClientServices &services, const PracticeOptions &options);

} // namespace quorvi
