#pragma once
// A cpp-httplib server on 127.0.0.1 at an ephemeral port, running on its own thread for
// the object's lifetime. Register handlers on `server()` before `start()`.

#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

namespace testsupport {

class LocalServer {
public:
    /// Plain HTTP.
    LocalServer();
    /// HTTPS with the given certificate and key (PEM files, e.g. from TestCa).
    LocalServer(const std::string& cert_pem_path, const std::string& key_pem_path);
    ~LocalServer() { stop(); }
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    [[nodiscard]] httplib::Server& server() { return *m_server; }
    /// Binds, starts serving and waits until the server accepts connections.
    void start();
    void stop();
    [[nodiscard]] int port() const { return m_port; }
    /// "http://127.0.0.1:<port>" ("https://..." for a TLS server)
    [[nodiscard]] std::string origin() const {
        return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port);
    }

private:
    std::unique_ptr<httplib::Server> m_server;
    bool m_tls = false;
    std::thread m_thread;
    int m_port = 0;
};

}  // namespace testsupport
