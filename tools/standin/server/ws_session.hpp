// The link's WebSocket session: takes over an HTTP connection whose request asks for the upgrade
// on "/ttws", completes the handshake, records every text frame the agent sends, answers
// registrations, and sends what the driver gives it. Becomes the server's link once open.
//
// Runs on the server's I/O thread; the driver reaches it through the Link interface.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "standin/server/standin_server_impl.hpp"

namespace orx::standin {

using UpgradeRequest = boost::beast::http::request<boost::beast::http::string_body>;

void open_link(PlainStream&& stream, UpgradeRequest request, StandinServer::Impl* server);
void open_link(TlsStream&& stream, UpgradeRequest request, StandinServer::Impl* server);

}  // namespace orx::standin
