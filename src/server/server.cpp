// The HTTP and WebSocket transport. Beast is heavy to compile: keep every use
// of it in this one file.
#include "server/server.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <random>
#include <set>
#include <stdexcept>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "platform/atomic_file.h"
#include "platform/log.h"
#include "server/automation_api.h"

namespace quillon::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using nlohmann::json;

constexpr size_t kMaxBody = 1 << 20;
constexpr auto kPushSpacing = std::chrono::milliseconds(33);
// How long the end of the run waits for pages to take what was sent them.
constexpr auto kSendBound = std::chrono::seconds(2);

std::string RandomToken() {
  std::random_device rd;
  static const char kHex[] = "0123456789abcdef";
  std::string t;
  for (int i = 0; i < 32; ++i) t += kHex[rd() % 16];
  return t;
}

bool SameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string UrlDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

void SplitTarget(std::string_view target, std::string* path,
                 std::map<std::string, std::string>* query) {
  size_t q = target.find('?');
  *path = UrlDecode(target.substr(0, q));
  if (q == std::string_view::npos) return;
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    size_t eq = pair.find('=');
    (*query)[UrlDecode(pair.substr(0, eq))] =
        eq == std::string_view::npos ? "" : UrlDecode(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
}

std::string CookieValue(std::string_view cookies, std::string_view name) {
  while (!cookies.empty()) {
    size_t semi = cookies.find(';');
    std::string_view c = cookies.substr(0, semi);
    while (!c.empty() && c.front() == ' ') c.remove_prefix(1);
    if (c.size() > name.size() && c.substr(0, name.size()) == name && c[name.size()] == '=') {
      return std::string(c.substr(name.size() + 1));
    }
    if (semi == std::string_view::npos) break;
    cookies.remove_prefix(semi + 1);
  }
  return "";
}

std::string MimeType(const std::filesystem::path& p) {
  static const std::map<std::string, std::string> kTypes = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".json", "application/json"}, {".svg", "image/svg+xml"}, {".png", "image/png"},
      {".ico", "image/x-icon"}, {".woff2", "font/woff2"}, {".txt", "text/plain; charset=utf-8"}};
  auto it = kTypes.find(p.extension().string());
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

class WsSession;

}  // namespace

class Server::Impl : public std::enable_shared_from_this<Server::Impl> {
 public:
  Impl(asio::io_context& io, Host& host, ServerOptions options)
      : io_(io),
        host_(host),
        options_(std::move(options)),
        api_(host),
        acceptor_(io),
        push_timer_(io) {
    if (options_.token.empty()) options_.token = RandomToken();
  }

  std::string Start();
  void Accept();

  // Checks that apply to every request: Host, Origin, token.
  std::string Refusal(const http::request<http::string_body>& req, bool allow_cookie,
                      const std::map<std::string, std::string>& query) const;
  bool AllowedHost(std::string_view host) const {
    return allowed_hosts_.count(std::string(host)) > 0;
  }
  bool AllowedOrigin(std::string_view origin) const {
    if (origin.empty()) return true;
    for (const auto& h : allowed_hosts_) {
      if (origin == "http://" + h) return true;
    }
    return false;
  }

  void Broadcast(const json& event);
  // Runs `done` once no page has anything left to send, or at `deadline`.
  void WhenSent(std::function<void()> done, std::chrono::steady_clock::time_point deadline);
  void AddSession(const std::shared_ptr<WsSession>& s);
  void RemoveSession(WsSession* s);
  // Pushes the changed sections to every page now.
  void FlushNow();
  // Pushes soon, keeping pushes at least kPushSpacing apart.
  void ScheduleFlush();

  asio::io_context& io_;
  Host& host_;
  ServerOptions options_;
  AutomationApi api_;
  tcp::acceptor acceptor_;
  asio::steady_timer push_timer_;
  bool push_pending_ = false;
  std::chrono::steady_clock::time_point last_push_{};
  std::set<std::string> allowed_hosts_;
  std::vector<std::weak_ptr<WsSession>> sessions_;
  int port_ = 0;
};

namespace {

class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(tcp::socket socket, std::shared_ptr<Server::Impl> server)
      : ws_(std::move(socket)), server_(std::move(server)) {}

  void Start(http::request<http::string_body> req) {
    ws_.read_message_max(kMaxBody);
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      self->server_->AddSession(self);
      // The whole tree first.
      self->Send(json{{"t", "state"},
                      {"sections", self->server_->host_.State().Whole()},
                      {"versions", self->server_->host_.State().Versions()},
                      {"full", true}}
                     .dump(-1, ' ', false, json::error_handler_t::replace));
      for (const json& event : self->server_->host_.PageConnected()) {
        self->Send(event.dump(-1, ' ', false, json::error_handler_t::replace));
      }
      self->Read();
    });
  }

  void Send(std::string text) {
    if (closed_) return;
    queued_bytes_ += text.size();
    // A page that stops reading is dropped rather than left to eat memory.
    if (queued_bytes_ > 64u * kMaxBody) {
      Close(websocket::close_code::policy_error);
      return;
    }
    out_.push_back(std::make_shared<std::string>(std::move(text)));
    if (out_.size() == 1) Write();
  }

  bool Sending() const { return !closed_ && !out_.empty(); }

  void Close(websocket::close_code code) {
    if (closed_) return;
    closed_ = true;
    out_.clear();
    ws_.async_close(code, [self = shared_from_this()](beast::error_code) {});
  }

 private:
  void Read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) {
        // Oversized messages, protocol errors and closes all end here.
        if (ec == websocket::error::message_too_big) {
          platform::LogWarning("page message over 1 MiB refused");
        }
        self->closed_ = true;
        self->server_->RemoveSession(self.get());
        return;
      }
      std::string text = beast::buffers_to_string(self->buffer_.data());
      self->buffer_.consume(self->buffer_.size());
      std::string refusal = self->server_->api_.HandleMessage(text);
      self->server_->FlushNow();
      if (!refusal.empty()) {
        platform::LogWarning("page message refused: " + refusal);
        self->Close(websocket::close_code::policy_error);
        self->server_->RemoveSession(self.get());
        return;
      }
      self->Read();
    });
  }

  void Write() {
    ws_.text(true);
    ws_.async_write(asio::buffer(*out_.front()),
                    [self = shared_from_this()](beast::error_code ec, size_t) {
                      if (ec) {
                        self->closed_ = true;
                        self->out_.clear();
                        return;
                      }
                      if (self->out_.empty()) return;
                      self->queued_bytes_ -= self->out_.front()->size();
                      self->out_.pop_front();
                      if (!self->out_.empty()) self->Write();
                    });
  }

  websocket::stream<beast::tcp_stream> ws_;
  std::shared_ptr<Server::Impl> server_;
  beast::flat_buffer buffer_;
  std::deque<std::shared_ptr<std::string>> out_;
  size_t queued_bytes_ = 0;
  bool closed_ = false;
};

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, std::shared_ptr<Server::Impl> server)
      : stream_(std::move(socket)), server_(std::move(server)) {}

  void Read() {
    parser_.emplace();
    parser_->body_limit(kMaxBody);
    parser_->header_limit(16 * 1024);
    stream_.expires_after(std::chrono::seconds(60));
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       if (ec == http::error::body_limit) {
                         self->SendError(http::status::payload_too_large, "Body over 1 MiB", false);
                         return;
                       }
                       if (ec) return;
                       self->Handle(self->parser_->release());
                     });
  }

 private:
  void Handle(http::request<http::string_body> req) {
    std::string path;
    std::map<std::string, std::string> query;
    SplitTarget(std::string_view(req.target().data(), req.target().size()), &path, &query);
    keep_alive_ = req.keep_alive();
    version_ = req.version();

    const bool is_api = path.rfind("/api/", 0) == 0;
    const bool is_ws = websocket::is_upgrade(req);
    std::string refusal = server_->Refusal(req, !is_api && !is_ws, query);
    if (!refusal.empty()) {
      platform::LogWarning("refused " + path + ": " + refusal);
      SendError(refusal == "token" ? http::status::unauthorized : http::status::forbidden,
                refusal == "token" ? "A valid token is required" : "Refused: " + refusal, false);
      return;
    }
    if (is_ws) {
      if (path != "/ws") {
        SendError(http::status::not_found, "No such socket", false);
        return;
      }
      stream_.expires_never();
      std::make_shared<WsSession>(stream_.release_socket(), server_)->Start(std::move(req));
      return;
    }
    if (is_api) {
      ApiRequest api{std::string(req.method_string()), path, query, std::move(req.body())};
      server_->api_.Handle(api, [self = shared_from_this()](ApiResponse r) {
        self->server_->FlushNow();
        self->SendJson(static_cast<http::status>(r.status), r.body, std::move(r.after_sent));
      });
      return;
    }
    if (req.method() != http::verb::get && req.method() != http::verb::head) {
      SendError(http::status::method_not_allowed, "Use GET", true);
      return;
    }
    ServeFile(path, query);
  }

  void ServeFile(const std::string& path, const std::map<std::string, std::string>& query) {
    namespace fs = std::filesystem;
    fs::path root = server_->options_.ui_dir;
    std::string rel = path == "/" ? "index.html" : path.substr(1);
    if (rel == "help.html") root = server_->options_.assets_dir;
    // Only files inside the page's folder: no "..", no links out of it.
    std::error_code ec;
    fs::path base = fs::canonical(root, ec);
    fs::path file = ec ? fs::path() : fs::weakly_canonical(base / rel, ec);
    auto [mismatch, unused] = std::mismatch(base.begin(), base.end(), file.begin(), file.end());
    (void)unused;
    std::string body;
    if (ec || rel.find("..") != std::string::npos || mismatch != base.end() ||
        !fs::is_regular_file(file, ec) || !platform::ReadWholeFile(file, &body, nullptr)) {
      SendError(http::status::not_found, "Not found: " + path, true);
      return;
    }
    auto res = std::make_shared<http::response<http::string_body>>(http::status::ok, version_);
    res->set(http::field::content_type, MimeType(file));
    res->set(http::field::cache_control, "no-store");
    res->set("X-Content-Type-Options", "nosniff");
    auto t = query.find("token");
    if (path == "/" && t != query.end()) {
      res->set(http::field::set_cookie,
               "quillon_token=" + server_->options_.token + "; HttpOnly; SameSite=Strict; Path=/");
    }
    res->body() = std::move(body);
    Send(res, nullptr);
  }

  void SendJson(http::status status, const json& body, std::function<void()> after) {
    auto res = std::make_shared<http::response<http::string_body>>(status, version_);
    res->set(http::field::content_type, "application/json");
    res->set(http::field::cache_control, "no-store");
    res->body() = body.dump(-1, ' ', false, json::error_handler_t::replace);
    Send(res, std::move(after));
  }

  void SendError(http::status status, const std::string& text, bool keep) {
    if (!keep) keep_alive_ = false;
    SendJson(status, {{"error", text}}, nullptr);
  }

  void Send(std::shared_ptr<http::response<http::string_body>> res, std::function<void()> after) {
    res->keep_alive(keep_alive_);
    res->prepare_payload();
    http::async_write(stream_, *res,
                      [self = shared_from_this(), res, after = std::move(after)](
                          beast::error_code ec, size_t) {
                        if (after) after();
                        if (ec) return;
                        if (!self->keep_alive_) {
                          self->Drain();
                          return;
                        }
                        self->Read();
                      });
  }

  // Closes our side, then reads and drops what the client still sends (the
  // rest of a refused body), so that it sees our answer rather than a reset.
  void Drain() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(std::chrono::seconds(5));
    drain_.resize(16384);
    stream_.async_read_some(asio::buffer(drain_),
                            [self = shared_from_this()](beast::error_code ec, size_t) {
                              if (!ec) self->Drain();
                            });
  }

  beast::tcp_stream stream_;
  std::shared_ptr<Server::Impl> server_;
  beast::flat_buffer buffer_;
  std::vector<char> drain_;
  std::optional<http::request_parser<http::string_body>> parser_;
  bool keep_alive_ = false;
  unsigned version_ = 11;
};

}  // namespace

std::string Server::Impl::Start() {
  beast::error_code ec;
  auto address = asio::ip::make_address(options_.listen, ec);
  if (ec) throw std::runtime_error("Cannot listen on " + options_.listen + ": " + ec.message());
  auto try_bind = [&](int port) {
    beast::error_code e;
    if (acceptor_.is_open()) acceptor_.close(e);
    tcp::endpoint ep(address, static_cast<unsigned short>(port));
    acceptor_.open(ep.protocol(), e);
    if (!e) acceptor_.set_option(asio::socket_base::reuse_address(true), e);
    if (!e) acceptor_.bind(ep, e);
    if (!e) acceptor_.listen(asio::socket_base::max_listen_connections, e);
    return e;
  };
  ec = try_bind(options_.port < 0 ? kDefaultPort : options_.port);
  if (ec && options_.port < 0) ec = try_bind(0);  // the default port is taken: any free one
  if (ec) {
    throw std::runtime_error("Cannot listen on " + options_.listen + ":" +
                             std::to_string(options_.port) + ": " + ec.message());
  }
  port_ = acceptor_.local_endpoint().port();
  std::string p = std::to_string(port_);
  std::string host = address.is_v6() ? "[" + options_.listen + "]" : options_.listen;
  allowed_hosts_ = {host + ":" + p, "localhost:" + p, "127.0.0.1:" + p, "[::1]:" + p};

  host_.State().SetOnDirty([self = weak_from_this()] {
    if (auto s = self.lock()) s->ScheduleFlush();
  });
  host_.SetBroadcast([self = weak_from_this()](const json& event) {
    if (auto s = self.lock()) s->Broadcast(event);
  });
  host_.SetWhenSent([self = weak_from_this()](std::function<void()> done) {
    auto s = self.lock();
    if (!s) return done();
    s->WhenSent(std::move(done), std::chrono::steady_clock::now() + kSendBound);
  });
  if (host_.State().AnyDirty()) ScheduleFlush();  // changes made before we listened
  Accept();
  return "http://" + host + ":" + p + "/?token=" + options_.token;
}

void Server::Impl::Accept() {
  acceptor_.async_accept([self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;
    if (!ec) {
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      std::make_shared<HttpSession>(std::move(socket), self)->Read();
    }
    self->Accept();
  });
}

std::string Server::Impl::Refusal(const http::request<http::string_body>& req, bool allow_cookie,
                                  const std::map<std::string, std::string>& query) const {
  auto host = req[http::field::host];
  if (!AllowedHost(std::string_view(host.data(), host.size()))) return "host";
  auto origin = req[http::field::origin];
  std::string_view o(origin.data(), origin.size());
  if (!AllowedOrigin(o)) return "origin";
  std::string token;
  if (auto it = query.find("token"); it != query.end()) {
    token = it->second;
  } else if (auto h = req["X-Quillon-Token"]; !h.empty()) {
    token = std::string(h);
  } else if (allow_cookie) {
    auto c = req[http::field::cookie];
    token = CookieValue(std::string_view(c.data(), c.size()), "quillon_token");
  }
  if (!SameSecret(token, options_.token)) return "token";
  return "";
}

void Server::Impl::AddSession(const std::shared_ptr<WsSession>& s) { sessions_.push_back(s); }

void Server::Impl::RemoveSession(WsSession* s) {
  std::erase_if(sessions_, [s](const std::weak_ptr<WsSession>& w) {
    auto p = w.lock();
    return !p || p.get() == s;
  });
}

void Server::Impl::Broadcast(const json& event) {
  std::string text = event.dump(-1, ' ', false, json::error_handler_t::replace);
  for (auto& w : sessions_) {
    if (auto s = w.lock()) s->Send(text);
  }
}

void Server::Impl::WhenSent(std::function<void()> done,
                            std::chrono::steady_clock::time_point deadline) {
  const bool sending = std::any_of(sessions_.begin(), sessions_.end(), [](const auto& w) {
    auto s = w.lock();
    return s && s->Sending();
  });
  if (!sending || std::chrono::steady_clock::now() >= deadline) return done();
  auto timer = std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(5));
  timer->async_wait([self = shared_from_this(), timer, done = std::move(done),
                     deadline](beast::error_code) mutable {
    self->WhenSent(std::move(done), deadline);
  });
}

void Server::Impl::FlushNow() {
  if (!host_.State().AnyDirty()) return;
  push_timer_.cancel();
  push_pending_ = false;
  last_push_ = std::chrono::steady_clock::now();
  json changed = host_.State().TakeChanged();
  if (sessions_.empty()) return;
  changed["t"] = "state";
  Broadcast(changed);
}

void Server::Impl::ScheduleFlush() {
  if (push_pending_) return;
  push_pending_ = true;
  auto due = last_push_ + kPushSpacing;
  push_timer_.expires_at(std::max(due, std::chrono::steady_clock::now()));
  push_timer_.async_wait([self = weak_from_this()](beast::error_code ec) {
    auto s = self.lock();
    if (ec || !s) return;
    s->push_pending_ = false;
    s->FlushNow();
  });
}

Server::Server(asio::io_context& io, Host& host, ServerOptions options)
    : impl_(std::make_shared<Impl>(io, host, std::move(options))) {}

Server::~Server() {
  beast::error_code ignored;
  impl_->acceptor_.close(ignored);
  impl_->push_timer_.cancel();
}

std::string Server::Start() { return impl_->Start(); }
const std::string& Server::token() const { return impl_->options_.token; }
int Server::port() const { return impl_->port_; }

}  // namespace quillon::server
