// The server's HTTP session on one accepted connection (plain or TLS, as the server is): reads
// requests (an upload's body into a file when it is large), hands them to the routes and writes
// their answers, with the faults an answer asks for (a delay, a paced or cut-off body) and files
// sent from the disk. A request for the link's upgrade goes on to the WebSocket session.
//
// Runs on the server's I/O thread.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include "standin/server/standin_server_impl.hpp"

namespace orx::standin {

// Serves the connection until it ends; the session keeps itself alive meanwhile.
void serve_connection(boost::asio::ip::tcp::socket socket, StandinServer::Impl* server);

}  // namespace orx::standin
