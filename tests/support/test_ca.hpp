#pragma once
// A throw-away certificate authority and a server certificate it signed, for TLS
// stand-ins on loopback. Point TESSALO_DEV_CA_FILE at `ca_cert` to make the dev build
// trust it.

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

struct TestCa {
    std::filesystem::path ca_cert;      ///< PEM of the CA certificate
    std::filesystem::path server_cert;  ///< PEM of the server certificate
    std::filesystem::path server_key;   ///< PEM of the server's private key

    /// Writes the three files into `dir`. The server certificate names `dns_names` and the
    /// address 127.0.0.1. Throws on failure (tests only).
    static TestCa create(const std::filesystem::path& dir,
                         const std::vector<std::string>& dns_names = {"localhost", "api.pellory.com"});
};

}  // namespace testsupport
