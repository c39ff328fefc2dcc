#pragma once
// A cpp-httplib server on 127.0.0.1 at an ephemeral port, running on its own thread for
// the object's lifetime. Register handlers on `server()` before `start()`.

#include <httplib.h>

#include <string>
#include <thread>

namespace testsupport {

class LocalServer {
public:
    LocalServer() = default;
    ~LocalServer() { stop(); }
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    [[nodiscard]] httplib::Server& server() { return m_server; }
    /// Binds, starts serving and waits until the server accepts connections.
    void start();
    void stop();
    [[nodiscard]] int port() const { return m_port; }
    /// "http://127.0.0.1:<port>"
    [[nodiscard]] std::string origin() const { return "http://127.0.0.1:" + std::to_string(m_port); }

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
};

}  // namespace testsupport
