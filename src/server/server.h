// UI thread only. The HTTP and WebSocket server: the page, the automation
// API and the state pushes, on the UI thread's io_context.
//
// Every request and the WebSocket upgrade carry the session token (query
// "token", header "X-Quillon-Token"; static files also accept the cookie set
// when the page is opened with its token). Requests whose Host is not the
// listening address or localhost (or, listening on every interface, one of
// this machine's addresses), and upgrades or posts whose Origin is foreign,
// are refused (DNS rebinding, cross-site requests). These checks run on the
// headers, before any body is read. Bodies and WebSocket messages are limited
// to 1 MiB.
//
// Connections: at most 64 at once (pages' sockets included). A connection
// has a few seconds to send a request's headers; when all 64 are taken, the
// one that has waited longest for its headers is closed to make room, and
// when none is waiting the new connection is refused. A failed accept (out
// of descriptors) is retried after a short pause, not at once.
//
// Pushes: a page gets the whole tree when it connects. Changes made by a
// page's own message are pushed to that page as soon as its handler has run;
// every other page gets them, with the changes made by timers, background
// work and HTTP requests, in pushes coalesced to at most about 30 a second.
//
// An exception that escapes the handler of a request or a page message is
// logged with what caused it (the request answers 500); the server goes on.
#pragma once

#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <memory>
#include <string>

#include "server/host.h"

namespace quillon::server {

struct ServerOptions {
  std::string listen = "127.0.0.1";
  int port = -1;      // -1: the default port, or any free one when it is taken; 0: any free port
  std::string token;  // empty: a random one
  std::filesystem::path ui_dir;
  std::filesystem::path assets_dir;
};

class Server {
 public:
  static constexpr int kDefaultPort = 8417;

  Server(boost::asio::io_context& io, Host& host, ServerOptions options);
  ~Server();

  // Binds and starts accepting; returns the page's URL with its token.
  // Throws std::runtime_error when it cannot listen.
  std::string Start();

  const std::string& token() const;
  int port() const;

  class Impl;  // the transport, in server.cpp

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace quillon::server
