#include "support/local_server.hpp"

#include <chrono>
#include <stdexcept>

namespace testsupport {

LocalServer::LocalServer() : m_server(std::make_unique<httplib::Server>()) {}

LocalServer::LocalServer(const std::string& cert_pem_path, const std::string& key_pem_path)
    : m_server(std::make_unique<httplib::SSLServer>(cert_pem_path.c_str(), key_pem_path.c_str())), m_tls(true) {
    if (!m_server->is_valid()) throw std::runtime_error("LocalServer: invalid certificate or key");
}

void LocalServer::start() {
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0) throw std::runtime_error("LocalServer: bind failed");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    for (int i = 0; i < 500 && !m_server->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

void LocalServer::stop() {
    if (m_thread.joinable()) {
        m_server->stop();
        m_thread.join();
    }
}

}  // namespace testsupport
