/*
 * Runs an HTTP server on its own thread and answers posted actions from in-memory notes, decks,
 * models and media, so a test can drive a client and then look at what arrived. A request goes
 * through the POST handler, which applies the current mode, parses the body, records the action
 * and passes it to handle(). One mutex covers the mode and the stored data, because the test
 * thread and the server's threads both use them. Order matters as with the real program: addNote
 * fails until its deck and model exist.
 */
#pragma once

// The flash-card program's add-on as far as Quorvi uses it, on 127.0.0.1 at
// a port the system picks: JSON actions in, {"result", "error"} out. It
// refuses a note whose first field another note of its type already has,
// and can be switched to answer garbage or to claim an old version.

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

class AnkiStandIn
{
public:
    // Garbage, NotJson, HttpError and Huge reply before the body is parsed, so those requests are
    // not recorded in actions(). OldVersion only changes the answer to the "version" action, 5
    // instead of 6; other actions work as in Normal.
    enum class Mode { Normal, Garbage, NotJson, OldVersion, HttpError, Huge };

    struct Note {
        std::string deck;
        std::string model;
        std::map<std::string, std::string> fields;
        std::vector<std::string> tags;
    };

    AnkiStandIn()
    {
        // Runs on a server thread and holds the lock for the whole request. handle() therefore
        // must not call the public accessors: they lock the same non-recursive mutex.
        m_server.Post("/", [this](const httplib::Request &req, httplib::Response &res) {
            std::lock_guard lock(m_mutex);
            switch (m_mode) {
            case Mode::Garbage:
                res.set_content("{\"answer\": 42}", "application/json");
                return;
            case Mode::NotJson:
                res.set_content("<html>AnkiConnect v.6</html>", "text/html");
                return;
            case Mode::Huge:
                // Well-formed JSON whose string alone is 9 * 1024 * 1024 = 9437184 bytes, so only
                // its size is out of the ordinary.
                res.set_content("{\"result\": \"" + std::string(std::size_t{9} * 1024 * 1024, 'x') +
                                    "\", \"error\": null}",
                                "application/json");
                return;
            case Mode::HttpError:
                res.status = 500;
                // The body reports no error, which leaves the status code as the sole sign of
                // failure.
                res.set_content("{\"result\": null, \"error\": null}", "application/json");
                return;
            default:
                break;
            }
            nlohmann::json answer = {{"result", nullptr}, {"error", nullptr}};
            try {
                const nlohmann::json request = nlohmann::json::parse(req.body);
                const std::string action = request.at("action");
                // Recorded before the version check and before handle(), so refused actions show
                // up in actions() too.
                m_actions.push_back(action);
                if (request.value("version", 0) != 6)
                    throw std::runtime_error("unsupported version");
                answer["result"] = handle(action, request.value("params", nlohmann::json::object()));
            } catch (const std::exception &error) {
                // Exceptions, including those from missing JSON keys, become an "error" text in a
                // reply that still has status 200.
                answer["result"] = nullptr;
                answer["error"] = error.what();
            }
            res.set_content(answer.dump(), "application/json");
        });
        m_server.set_keep_alive_max_count(1);
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // Waits until the server is really running, since a stop() issued earlier would have no
        // effect and the join in the destructor would then hang.
        while (!m_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    ~AnkiStandIn()
    {
        // Makes listen_after_bind() return, so that the join can finish.
        m_server.stop();
        m_thread.join();
    }

    int port() const { return m_port; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

    void setMode(Mode mode)
    {
        std::lock_guard lock(m_mutex);
        m_mode = mode;
    }
    // Like the other accessors, returns a copy made under the lock, which stays valid while
    // requests go on changing the original.
    std::vector<Note> notes() const
    {
        std::lock_guard lock(m_mutex);
        return m_notes;
    }
    std::map<std::string, std::string> media() const
    {
        std::lock_guard lock(m_mutex);
        return m_media;
    }
    std::set<std::string> decks() const
    {
        std::lock_guard lock(m_mutex);
        return m_decks;
    }
    std::map<std::string, nlohmann::json> models() const
    {
        std::lock_guard lock(m_mutex);
        return m_models;
    }
    std::vector<std::string> actions() const
    {
        std::lock_guard lock(m_mutex);
        return m_actions;
    }
    // A note made in the program itself, not by Quorvi.
    void addExisting(Note note)
    {
        // Skips the deck, model and duplicate checks of addNote. If addNote is later used with the
        // same model, this note needs that model's first field, because the duplicate check reads
        // it with at().
        std::lock_guard lock(m_mutex);
        m_notes.push_back(std::move(note));
    }

private:
    nlohmann::json handle(const std::string &action, const nlohmann::json &params)
    {
        if (action == "version")
            return m_mode == Mode::OldVersion ? 5 : 6;
        if (action == "deckNames")
            return m_decks;
        if (action == "createDeck") {
            m_decks.insert(params.at("deck").get<std::string>());
            return 1234;
        }
        if (action == "modelNames") {
            nlohmann::json names = nlohmann::json::array();
            for (const auto &[name, model] : m_models)
                names.push_back(name);
            return names;
        }
        if (action == "createModel") {
            const std::string name = params.at("modelName");
            if (m_models.count(name))
                throw std::runtime_error("Model name already exists");
            // Keeps the whole parameter object; addNote later reads "inOrderFields" from it.
            m_models[name] = params;
            return {{"id", 1}};
        }
        if (action == "storeMediaFile") {
            m_media[params.at("filename")] = params.at("data");
            return params.at("filename");
        }
        if (action == "findNotes") {
            // Only the form Quorvi asks: "note:NAME" "Audio:*TEXT*".
            const std::string query = params.at("query");
            std::smatch match;
            // For "note:Words" "Audio:*cat.mp3*" the groups are Words and cat.mp3. The model must
            // match exactly, the audio text as a case-sensitive substring.
            static const std::regex form("^\"note:([^\"]+)\" \"Audio:\\*([^*\"]+)\\*\"$");
            if (!std::regex_match(query, match, form))
                throw std::runtime_error("unexpected query " + query);
            nlohmann::json ids = nlohmann::json::array();
            for (std::size_t i = 0; i < m_notes.size(); ++i) {
                const Note &note = m_notes[i];
                const auto audio = note.fields.find("Audio");
                if (note.model == match[1].str() && audio != note.fields.end() &&
                    audio->second.find(match[2].str()) != std::string::npos)
                    ids.push_back(1000 + i);
            }
            return ids;
        }
        if (action == "addNote") {
            const nlohmann::json &note = params.at("note");
            Note made;
            made.deck = note.at("deckName");
            made.model = note.at("modelName");
            if (!m_decks.count(made.deck))
                throw std::runtime_error("deck was not found: " + made.deck);
            const auto model = m_models.find(made.model);
            if (model == m_models.end())
                throw std::runtime_error("model was not found: " + made.model);
            for (const auto &[name, value] : note.at("fields").items())
                made.fields[name] = value.get<std::string>();
            made.tags = note.value("tags", std::vector<std::string>{});
            // The model decides which field is first; the note's own map is sorted by name. With
            // "inOrderFields" of Word, Audio the map begins with Audio, yet Word is compared.
            const std::string first = model->second.at("inOrderFields").at(0);
            const bool allowDuplicate = note.value("options", nlohmann::json::object()).value("allowDuplicate", false);
            // Looks at notes of the same model in all decks, and nothing has been stored yet when
            // it throws.
            for (const Note &other : m_notes)
                if (!allowDuplicate && other.model == made.model && other.fields.at(first) == made.fields.at(first))
                    throw std::runtime_error("cannot create note because it is a duplicate");
            m_notes.push_back(made);
            return 1000 + m_notes.size() - 1;
        }
        throw std::runtime_error("unsupported action");
    }

    mutable std::mutex m_mutex;
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    Mode m_mode = Mode::Normal;
    std::vector<Note> m_notes;
    std::set<std::string> m_decks{"Default"};
    // "Basic" has no "inOrderFields", so it can be listed and used by addExisting(), while addNote
    // for it ends in an error.
    std::map<std::string, nlohmann::json> m_models{{"Basic", nlohmann::json::object()}};
    std::map<std::string, std::string> m_media;
    std::vector<std::string> m_actions;
};
