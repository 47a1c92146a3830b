// UI thread only. The HTTP and WebSocket server: the page, the automation
// API and the state pushes, on the UI thread's io_context.
//
// Every API request and the WebSocket upgrade carry the session token (query
// "token" or header "X-Quillon-Token"); the page's static files hold no
// secret and are served without it (no cookie carries the token: browsers
// send cookies to every port of a host). Requests with other than exactly one
// Host, naming the listening address or localhost (or, listening on every
// interface, one of this machine's addresses), and upgrades or posts whose
// Origin is foreign (or sent twice), are refused (DNS rebinding, cross-site
// requests). These checks run on the headers, before any body is read; a
// request refused for them, or sent without the token where one is needed,
// is answered and its connection closed at once. Bodies and WebSocket
// messages are limited to 1 MiB.
//
// Connections: a connection that has not presented the token has a few
// seconds to send a request's headers. At most 16 such connections per peer
// address and 64 in all are kept: a new one past either cap closes the oldest
// of them (of its own address first). A connection that presented the token
// is never closed to make room, and a new connection is never refused, so a
// stranger cannot keep the page out. Pages (WebSockets) have a cap of their
// own, kMaxPages; an upgrade past it answers 503. A failed accept (out of
// descriptors) is retried after a short pause, not at once.
//
// Pushes: a page gets the whole tree when it connects. Changes made by a
// page's own message are pushed to that page as soon as its handler has run;
// every other page gets them, with the changes made by timers, background
// work and HTTP requests, in pushes coalesced to at most about 30 a second.
// A page whose socket is still busy with earlier messages is not queued more
// state: it gets the latest values of what changed once it has caught up.
// Events (message boxes, dialogs) queue; a page more than 8 MiB behind is
// disconnected.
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
  // WebSocket sessions open at once.
  static constexpr int kMaxPages = 32;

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
