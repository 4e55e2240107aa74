/*
 * Runs a real HTTP server on a background thread and answers from scripts that tests may change
 * while it runs. A request is first recorded and announced, then matched by method and path, and
 * finally answered at once, late, in pieces or not until shutdown. One mutex guards the routes,
 * the request log and the stop flags; one condition variable wakes both tests waiting for requests
 * and answers waiting for the stop. Shutdown must release those answers before it joins the server
 * thread.
 */
#include "support/ProviderServer.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace murmelode::test {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // Comparing sizes first bounds the read, as a string_view need not end in a null byte.
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Entries httplib adds to the header map itself.
bool isServerAddedHeader(const std::string& name) {
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    // Returns the first match when a header is repeated; headerCount reveals the repeats.
    for (const auto& [n, v] : headers)
        if (equalsIgnoringCase(n, name)) return v;
    return std::nullopt;
}

std::size_t RecordedRequest::headerCount(std::string_view name) const {
    std::size_t count = 0;
    for (const auto& [n, v] : headers)
        if (equalsIgnoringCase(n, name)) ++count;
    return count;
}

// Splits at "&" and then at the first "=". For example, "a=1&b&c=x=y" gives (a, 1), (b, empty) and
// (c, x=y). A trailing "&" adds no item, but "&&" yields one with an empty name and value.
std::vector<std::pair<std::string, std::string>> RecordedRequest::queryItems() const {
    std::vector<std::pair<std::string, std::string>> items;
    std::size_t start = 0;
    while (start < query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        std::string item = query.substr(start, end - start);
        std::size_t eq = item.find('=');
        if (eq == std::string::npos)
            items.emplace_back(item, "");
        else
            items.emplace_back(item.substr(0, eq), item.substr(eq + 1));
        start = end + 1;
    }
    return items;
}

ScriptedResponse ScriptedResponse::json(const nlohmann::json& value, int status) {
    ScriptedResponse r;
    r.status = status;
    r.body = value.dump();
    return r;
}

ScriptedResponse ScriptedResponse::text(std::string body, int status, std::string contentType) {
    ScriptedResponse r;
    r.status = status;
    r.body = std::move(body);
    r.contentType = std::move(contentType);
    return r;
}

ScriptedResponse ScriptedResponse::silent() {
    ScriptedResponse r;
    r.stallBeforeHeaders = true;
    return r;
}

// Shared by the test's threads and the server's workers. The port is set during construction,
// before requests are served, and is read without the lock.
struct ProviderServer::State {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool stopping = false;
    bool stopped = false;
    std::vector<RecordedRequest> requests;
    struct Route {
        std::vector<ScriptedResponse> responses;
        std::size_t next = 0;
        Handler handler;
    };
    std::map<std::pair<std::string, std::string>, Route> routes;

    // Waits until the server stops or `seconds` pass; true when stopping.
    bool waitForStop(std::optional<double> seconds) {
        std::unique_lock lock(mutex);
        if (!seconds) {
            changed.wait(lock, [&] { return stopping; });
            return true;
        }
        // The result is the predicate's value, so false means the full time passed without a stop.
        // A stop that came before the wait is noticed at once.
        return changed.wait_for(lock, std::chrono::duration<double>(*seconds), [&] { return stopping; });
    }

    ScriptedResponse answerFor(const RecordedRequest& request) {
        // Copied out under the lock and called after it is released, so a handler can call
        // requests() or script() without deadlocking.
        Handler handler;
        {
            std::lock_guard lock(mutex);
            auto it = routes.find({request.method, request.path});
            if (it == routes.end()) return ScriptedResponse::json({{"error", "no route"}}, 404);
            Route& route = it->second;
            if (route.handler) {
                handler = route.handler;
            } else if (!route.responses.empty()) {
                // The index is capped at the last response: with two scripted, next values 0, 1
                // and 2 pick responses 0, 1 and 1.
                ScriptedResponse r = route.responses[std::min(route.next, route.responses.size() - 1)];
                ++route.next;
                return r;
            } else {
                return ScriptedResponse::json({{"error", "no route"}}, 404);
            }
        }
        return handler(request);
    }

    void handle(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader) {
        RecordedRequest recorded;
        recorded.method = req.method;
        recorded.target = req.target;
        std::size_t q = recorded.target.find('?');
        // Without a "?" q is npos, and substr then takes the whole target.
        recorded.path = recorded.target.substr(0, q);
        if (q != std::string::npos) recorded.query = recorded.target.substr(q + 1);
        // Copied before the Content-Type is swapped below, so the record keeps the type the client
        // sent.
        for (const auto& [name, value] : req.headers)
            if (!isServerAddedHeader(name)) recorded.headers.emplace_back(name, value);
        recorded.receivedAt = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (reader) {
            // httplib would parse a multipart body into a map keyed by name; the tests
            // want the raw bytes, so the request stops looking like multipart here.
            auto& mutableRequest = const_cast<httplib::Request&>(req);
            // The header map allows duplicates, so the old entry must go first or both would
            // remain.
            mutableRequest.headers.erase("Content-Type");
            mutableRequest.headers.emplace("Content-Type", "application/octet-stream");
            (*reader)([&](const char* data, std::size_t length) {
                recorded.body.append(data, length);
                return true;
            });
        } else {
            recorded.body = req.body;
        }
        {
            std::lock_guard lock(mutex);
            // Logged before the answer is chosen, so waitForRequests also sees requests whose
            // answers are delayed or stalled.
            requests.push_back(recorded);
        }
        changed.notify_all();

        ScriptedResponse answer = answerFor(recorded);
        // True here means the server stopped during the delay, and the scripted answer is dropped
        // for a 503.
        if (answer.delay > 0 && waitForStop(answer.delay)) {
            res.status = 503;
            return;
        }
        if (answer.stallBeforeHeaders) {
            waitForStop(std::nullopt);
            res.status = 503;
            return;
        }
        res.status = answer.status;
        for (const auto& [name, value] : answer.headers) res.set_header(name, value);
        if (answer.stallAfterBytes) {
            // The provider runs after this function has returned, so the body needs shared
            // ownership; the local answer is gone by then.
            auto body = std::make_shared<std::string>(answer.body);
            // Capped at the body size. With a 10-byte body and a stall after 4, the first call
            // writes bytes 0 to 3, and the next, at offset 4, blocks until the stop.
            std::size_t sendFirst = std::min(*answer.stallAfterBytes, body->size());
            res.set_content_provider(body->size(), answer.contentType,
                                     [this, body, sendFirst](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         if (offset < sendFirst) {
                                             sink.write(body->data() + offset, sendFirst - offset);
                                             return true;
                                         }
                                         waitForStop(std::nullopt);
                                         // Returning false aborts the response, so the client sees
                                         // a body shorter than the announced length.
                                         return false;
                                     });
            return;
        }
        if (answer.chunkSize > 0) {
            auto body = std::make_shared<std::string>(answer.body);
            std::size_t chunk = answer.chunkSize;
            double pause = answer.chunkDelay;
            res.set_content_provider(
                body->size(), answer.contentType,
                [this, body, chunk, pause](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    // No pause before the first piece. Ten bytes in chunks of 4 go out as 4, 4 and
                    // 2, with a pause before the second and third; a stop during a pause aborts
                    // the rest.
                    if (offset > 0 && waitForStop(pause)) return false;
                    sink.write(body->data() + offset, std::min(chunk, body->size() - offset));
                    return true;
                });
            return;
        }
        res.set_content(answer.body, answer.contentType);
    }
};

ProviderServer::ProviderServer() : state_(std::make_shared<State>()) {
    // The handlers are stored inside the server that State owns, so capturing the shared_ptr would
    // create a cycle and State would never be freed.
    State* s = state_.get();
    auto plain = [s](const httplib::Request& req, httplib::Response& res) { s->handle(req, res, nullptr); };
    // Takes the reader so that handle can collect the raw body itself; the plain variant uses the
    // body httplib has already read.
    auto withBody = [s](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        s->handle(req, res, &reader);
    };
    s->server.Get(".*", plain);
    s->server.Options(".*", plain);
    s->server.Post(".*", withBody);
    s->server.Put(".*", withBody);
    s->server.Patch(".*", withBody);
    s->server.Delete(".*", withBody);
    // Limits how long an idle kept-alive connection can occupy a worker thread to one second.
    s->server.set_keep_alive_timeout(1);
    // Binding happens before the thread starts, so the port is known, and a failure can throw with
    // no thread to join.
    s->port = s->server.bind_to_any_port("127.0.0.1");
    if (s->port <= 0) throw std::runtime_error("The test server could not bind a loopback port.");
    s->thread = std::thread([s] { s->server.listen_after_bind(); });
    // stop() is a no-op until the server runs, so a quick destruction would hang.
    for (int i = 0; i < 5000 && !s->server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ProviderServer::~ProviderServer() { stop(); }

int ProviderServer::port() const { return state_->port; }

std::string ProviderServer::baseAddress() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

void ProviderServer::script(std::string method, std::string path, std::vector<ScriptedResponse> responses) {
    std::lock_guard lock(state_->mutex);
    auto& route = state_->routes[{std::move(method), std::move(path)}];
    // Starts again at the first response and drops any handler set for this route.
    route = State::Route{std::move(responses), 0, nullptr};
}

void ProviderServer::script(std::string method, std::string path, ScriptedResponse response) {
    script(std::move(method), std::move(path), std::vector<ScriptedResponse>{std::move(response)});
}

void ProviderServer::route(std::string method, std::string path, Handler handler) {
    std::lock_guard lock(state_->mutex);
    // Discards scripted responses for the route, just as script discards a handler.
    state_->routes[{std::move(method), std::move(path)}] = State::Route{{}, 0, std::move(handler)};
}

std::vector<RecordedRequest> ProviderServer::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

std::size_t ProviderServer::requestCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests.size();
}

bool ProviderServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    // Returns at once if enough requests are already logged, and false if the timeout passes
    // first.
    return state_->changed.wait_for(lock, timeout, [&] { return state_->requests.size() >= count; });
}

void ProviderServer::stop() {
    {
        std::lock_guard lock(state_->mutex);
        // Makes repeated calls harmless, such as an explicit stop followed by the destructor.
        if (state_->stopped) return;
        state_->stopped = true;
        state_->stopping = true;
    }
    // Must come before the join: workers blocked in waitForStop would otherwise keep the server
    // thread from finishing.
    state_->changed.notify_all();
    state_->server.stop();
    if (state_->thread.joinable()) state_->thread.join();
}

int ProviderServer::closedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket() failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free one, which getsockname then reads back. The socket never
    // listens, so connections to the port are refused unless something else takes it later.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("bind() failed");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

}  // namespace murmelode::test
