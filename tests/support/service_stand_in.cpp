#include "support/service_stand_in.hpp"

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/temp_home.hpp"

extern char** environ;

namespace testsupport {
namespace {

void run_openssl(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "openssl", &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start openssl");
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("openssl failed");
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

}  // namespace

std::optional<std::string> Request::header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    if (it == headers.end()) return std::nullopt;
    return it->second;
}

std::string envelope(long long code, const json::Value& data, const std::string& message, const std::string& reason) {
    json::Value out = json::Value::object();
    out["code"] = code;
    if (!data.is_discarded()) out["data"] = data;
    out["message"] = message;
    out["reason"] = reason;
    return json::write_compact(out);
}

struct ServiceStandIn::Impl {
    StandInOptions options;
    TempDir dir{"tessalo-standin-"};
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int port = 0;
    mutable std::mutex mutex;
    std::condition_variable stopping_cv;
    bool stopping = false;
    std::map<std::string, Reply> replies;
    std::map<std::string, std::function<Reply(const Request&)>> handlers;
    std::vector<Request> log;

    void make_certificates() {
        auto p = [&](const char* name) { return (dir.path() / name).string(); };
        run_openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", p("ca.key"), "-out", p("ca.pem"),
                     "-days", "2", "-subj", "/CN=Tessalo Test CA"});
        run_openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", p("server.key"), "-out", p("server.csr"),
                     "-subj", "/CN=127.0.0.1"});
        std::string san = "subjectAltName=IP:127.0.0.1,DNS:localhost";
        for (const auto& name : options.dns_names) san += ",DNS:" + name;
        write_file(dir.path() / "san.ext", san + "\nbasicConstraints=CA:FALSE\n");
        run_openssl({"x509", "-req", "-in", p("server.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
                     "-CAcreateserial", "-out", p("server.pem"), "-days", "2", "-extfile", p("san.ext")});
    }

    void handle(const httplib::Request& req, httplib::Response& res) {
        Request logged{req.method, req.path, {}, req.body};
        for (const auto& [name, value] : req.headers) logged.headers.emplace(lower(name), value);
        Reply reply;
        {
            std::unique_lock lock(mutex);
            log.push_back(logged);
            auto it = replies.find(req.path);
            if (auto h = handlers.find(req.path); h != handlers.end()) {
                reply = h->second(logged);
            } else if (it == replies.end()) {
                reply = Reply{404, R"({"code":404,"message":"not found"})"};
            } else {
                reply = it->second;
            }
            if (reply.delay.count() > 0) stopping_cv.wait_for(lock, reply.delay, [&] { return stopping; });
        }
        res.status = reply.status;
        for (const auto& [name, value] : reply.headers) res.set_header(name, value);
        const bool streamed = reply.chunk_size > 0 || reply.stall_after || reply.declared_length || reply.no_length;
        if (!streamed) {
            res.set_content(reply.body, reply.content_type);
            return;
        }
        auto body = std::make_shared<std::string>(reply.body);
        auto step = [this, body, reply](std::size_t offset, httplib::DataSink& sink) {
            std::size_t limit = reply.stall_after ? std::min(*reply.stall_after, body->size()) : body->size();
            if (offset >= limit) {
                if (reply.stall_after) {
                    std::unique_lock lock(mutex);
                    stopping_cv.wait_for(lock, std::chrono::seconds(30), [&] { return stopping; });
                    return false;
                }
                if (reply.no_length) {
                    sink.done();
                    return true;
                }
                // A declared length longer than the body: close the connection short.
                return !reply.declared_length || offset >= *reply.declared_length;
            }
            if (offset > 0 && reply.chunk_delay.count() > 0) {
                std::unique_lock lock(mutex);
                if (stopping_cv.wait_for(lock, reply.chunk_delay, [&] { return stopping; })) return false;
            }
            std::size_t n = reply.chunk_size > 0 ? std::min(reply.chunk_size, limit - offset) : limit - offset;
            return sink.write(body->data() + offset, n);
        };
        if (reply.no_length) {
            res.set_chunked_content_provider(reply.content_type,
                                             [step](std::size_t offset, httplib::DataSink& sink) { return step(offset, sink); });
            return;
        }
        res.set_content_provider(reply.declared_length.value_or(body->size()), reply.content_type,
                                 [step](std::size_t offset, std::size_t, httplib::DataSink& sink) { return step(offset, sink); });
    }
};

ServiceStandIn::ServiceStandIn(StandInOptions options) : m_impl(std::make_unique<Impl>()) {
    m_impl->options = options;
    if (options.tls) {
        m_impl->make_certificates();
        m_impl->server = std::make_unique<httplib::SSLServer>((m_impl->dir.path() / "server.pem").c_str(),
                                                              (m_impl->dir.path() / "server.key").c_str());
    } else {
        m_impl->server = std::make_unique<httplib::Server>();
    }
    auto handler = [impl = m_impl.get()](const httplib::Request& req, httplib::Response& res) { impl->handle(req, res); };
    m_impl->server->Get(".*", handler);
    m_impl->server->Post(".*", handler);
    m_impl->server->Put(".*", handler);
    m_impl->server->Delete(".*", handler);
    m_impl->port = m_impl->server->bind_to_any_port("127.0.0.1");
    if (m_impl->port <= 0) throw std::runtime_error("stand-in cannot bind 127.0.0.1");
    m_impl->thread = std::thread([server = m_impl->server.get()] { server->listen_after_bind(); });
    while (!m_impl->server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ServiceStandIn::~ServiceStandIn() {
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->stopping = true;
    }
    m_impl->stopping_cv.notify_all();
    m_impl->server->stop();
    if (m_impl->thread.joinable()) m_impl->thread.join();
}

std::string ServiceStandIn::origin() const {
    return std::string(m_impl->options.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_impl->port);
}

int ServiceStandIn::port() const { return m_impl->port; }

std::filesystem::path ServiceStandIn::ca_file() const {
    return m_impl->options.tls ? m_impl->dir.path() / "ca.pem" : std::filesystem::path{};
}

void ServiceStandIn::reply(const std::string& path, Reply reply) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->replies[path] = std::move(reply);
}

void ServiceStandIn::handle(const std::string& path, std::function<Reply(const Request&)> answer) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->handlers[path] = std::move(answer);
}

void ServiceStandIn::reply(const std::string& path, std::string body) { this->reply(path, Reply{200, std::move(body)}); }

std::vector<Request> ServiceStandIn::requests() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->log;
}

std::vector<Request> ServiceStandIn::requests_to(const std::string& path) const {
    std::vector<Request> out;
    for (auto& r : requests())
        if (r.path == path) out.push_back(r);
    return out;
}

}  // namespace testsupport
