#pragma once
// The HTTPS listener's TLS set-up: certificate, key, pass phrase and peer checks.

#include <memory>

#include "server/http/http_listener.hpp"

namespace boost::asio::ssl {
class context;
}

namespace tessaly {

/** A server context from the certificate, key, pass phrase and peer checks of settings.
 *  Throws std::system_error ("cannot load certificate FILE: No such file or
 *  directory") when a file cannot be opened, std::runtime_error with OpenSSL's reason
 *  when its content is refused. */
std::shared_ptr<boost::asio::ssl::context> MakeTlsContext(const TListenerSettings& settings);

}  // namespace tessaly
