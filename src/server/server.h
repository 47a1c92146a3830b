// UI thread only. The HTTP and WebSocket server: the page, the automation
// API and the state pushes, on the UI thread's io_context.
//
// Every request and the WebSocket upgrade carry the session token (query
// "token", header "X-Quillon-Token"; static files also accept the cookie set
// when the page is opened with its token). Requests whose Host is not the
// listening address or localhost, and upgrades or posts whose Origin is
// foreign, are refused (DNS rebinding, cross-site requests). Bodies and
// WebSocket messages are limited to 1 MiB.
//
// Pushes: a page gets the whole tree when it connects. Changes made by a
// page's own message are pushed as soon as its handler has run; changes made
// by timers and background work are coalesced to at most about 30 pushes a
// second.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "server/host.h"

namespace quillon::server {

struct ServerOptions {
  std::string listen = "127.0.0.1";
  int port = -1;  // -1: the default port, or any free one when it is taken; 0: any free port
  std::string token;     // empty: a random one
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
