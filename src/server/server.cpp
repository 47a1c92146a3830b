// The HTTP and WebSocket transport. Beast is heavy to compile: keep every use
// of it in this one file.
#include "server/server.h"

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstring>
#include <deque>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>

#include "platform/atomic_file.h"
#include "platform/event_guard.h"
#include "platform/log.h"
#include "server/automation_api.h"
#include "server/http_parts.h"
#include "server/pending_connections.h"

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
// What a page's socket may hold behind the message being written (events:
// state pushes are coalesced, not queued). A page further behind is dropped.
constexpr size_t kMaxQueuedBytes = 8 * kMaxBody;
// A request's headers must arrive this soon after the connection opens (or
// after the previous answer on a kept-alive one).
constexpr auto kHeaderTimeout = std::chrono::seconds(5);
// The body of a request that passed the checks on its headers.
constexpr auto kBodyTimeout = std::chrono::seconds(30);
// An answer that ends a connection that presented the token (a body over the
// limit): how long we read and drop what the client still sends.
constexpr auto kDrainTimeout = std::chrono::seconds(5);
// After a failed accept (out of descriptors, say), before accepting again:
// the failed connection stays queued, so an immediate retry fails at once.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);
// How much of a page message or a path a log line quotes.
constexpr size_t kLogQuote = 200;

std::string Quote(std::string_view text) {
  if (text.size() <= kLogQuote) return std::string(text);
  return std::string(text.substr(0, kLogQuote)) + "...";
}
// How long the end of the run waits for pages to take what was sent them.
constexpr auto kSendBound = std::chrono::seconds(2);

class WsSession;
class HttpSession;

}  // namespace

class Server::Impl : public std::enable_shared_from_this<Server::Impl> {
 public:
  Impl(asio::io_context& io, Host& host, ServerOptions options)
      : io_(io),
        host_(host),
        options_(std::move(options)),
        api_(host),
        acceptor_(io),
        accept_timer_(io),
        push_timer_(io) {
    if (options_.token.empty()) options_.token = RandomToken();
  }

  std::string Start();
  void Accept();

  // Before a new connection from `peer` is listed in pending_: closes the
  // one the list gives up to make room, if any.
  void MakeRoom(const std::string& peer);

  void Broadcast(const json& event);
  // Runs `done` once no page has anything left to send, or at `deadline`.
  void WhenSent(std::function<void()> done, std::chrono::steady_clock::time_point deadline);
  void AddSession(const std::shared_ptr<WsSession>& s);
  void RemoveSession(WsSession* s);
  // After a command has run: the page that sent it (if any) gets what changed
  // at once; every other page gets it with the next coalesced push.
  void PushAfterCommand(WsSession* commander);
  // Sends every page what it has not seen yet.
  void FlushAll();
  // Runs FlushAll soon, keeping those pushes at least kPushSpacing apart.
  void ScheduleFlush();

  asio::io_context& io_;
  Host& host_;
  ServerOptions options_;
  AutomationApi api_;
  tcp::acceptor acceptor_;
  asio::steady_timer accept_timer_;
  bool accept_failing_ = false;
  asio::steady_timer push_timer_;
  bool push_pending_ = false;
  std::chrono::steady_clock::time_point last_push_{};
  std::set<std::string> allowed_hosts_;
  std::vector<std::weak_ptr<WsSession>> sessions_;
  int pages_ = 0;  // WebSocket sessions, counted from the upgrade on
  PendingConnections<HttpSession> pending_;
  int port_ = 0;

 private:
  // The state message for sections `names`, each dumped once per flush
  // (`changed` holds those TakeChanged built; the others are built now).
  struct Dumped {
    std::string text;
    uint64_t version = 0;
  };
  std::string StateMessage(const std::set<std::string>& names, const json& changed,
                           std::map<std::string, Dumped>* cache) const;
  void PushTo(WsSession& s, const std::set<std::string>& changed_names, const json& changed,
              std::map<std::string, Dumped>* cache);

 public:
  // A page whose socket has drained: the sections it was owed meanwhile, in
  // one message of their latest values.
  void PushPending(WsSession& s);
};

namespace {

class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(tcp::socket socket, std::shared_ptr<Server::Impl> server)
      : ws_(std::move(socket)), server_(std::move(server)) {
    ++server_->pages_;
  }
  ~WsSession() { --server_->pages_; }
  WsSession(const WsSession&) = delete;
  WsSession& operator=(const WsSession&) = delete;

  void Start(http::request<http::string_body> req) {
    ws_.read_message_max(kMaxBody);
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      self->server_->AddSession(self);
      // The whole tree first.
      self->Send(json{
          {"t", "state"},
          {"sections", self->server_->host_.State().Whole()},
          {"versions", self->server_->host_.State().Versions()},
          {"full",
           true}}.dump(-1, ' ', false, json::error_handler_t::replace));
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
    // What is written now (the message in flight, or this one) counts not.
    const size_t in_flight = writing_ ? out_.front()->size() : text.size();
    if (queued_bytes_ - in_flight > kMaxQueuedBytes) {
      platform::LogWarning("a page that does not read was disconnected");
      Abort();
      return;
    }
    out_.push_back(std::make_shared<std::string>(std::move(text)));
    if (!writing_) Write();
  }

  // Something is being written or waits: a state push is not queued behind
  // it; its sections wait in pending() and go as one message once the queue
  // has drained, so a slow page gets the latest state, not every one.
  bool Busy() const { return writing_ || !out_.empty(); }

  bool Sending() const { return !closed_ && (!out_.empty() || !pending_.empty()); }

  // Ends the session with a close frame, sent after what is being written.
  // The front buffer is what a pending async_write sends from: it stays
  // until that write's handler has run, and the close goes out from there.
  void Close(websocket::close_code code) {
    if (closed_) return;
    closed_ = true;
    out_.erase(writing_ ? out_.begin() + 1 : out_.begin(), out_.end());
    if (writing_) {
      close_after_write_ = code;
      return;
    }
    SendClose(code);
  }

  // Ends the session at once (a page that does not read): the pending write
  // fails, and its buffer goes when its handler has run.
  void Abort() {
    closed_ = true;
    out_.erase(writing_ ? out_.begin() + 1 : out_.begin(), out_.end());
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  // Sections that changed since this page last got them.
  std::set<std::string>& pending() { return pending_; }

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
      std::string refusal;
      // A message that passed the checks and still threw is our fault, not
      // the page's: logged, and the page stays connected.
      platform::RunGuarded([&] { refusal = self->server_->api_.HandleMessage(text); },
                           [&] { return "page message " + Quote(text); });
      self->server_->PushAfterCommand(self.get());
      if (!refusal.empty()) {
        platform::LogWarning("page message refused: " + refusal);
        self->Close(websocket::close_code::policy_error);
        self->server_->RemoveSession(self.get());
        return;
      }
      self->Read();
    });
  }

  void SendClose(websocket::close_code code) {
    ws_.async_close(code, [self = shared_from_this()](beast::error_code) {});
  }

  void Write() {
    writing_ = true;
    ws_.text(true);
    ws_.async_write(asio::buffer(*out_.front()),
                    [self = shared_from_this()](beast::error_code ec, size_t) {
                      self->writing_ = false;
                      if (ec) {
                        self->closed_ = true;
                        self->out_.clear();
                        return;
                      }
                      self->queued_bytes_ -= self->out_.front()->size();
                      self->out_.pop_front();
                      if (self->close_after_write_) {
                        self->SendClose(*self->close_after_write_);
                        self->close_after_write_.reset();
                        return;
                      }
                      if (self->closed_) return;
                      if (!self->out_.empty()) {
                        self->Write();
                      } else if (!self->pending_.empty()) {
                        self->server_->PushPending(*self);
                      }
                    });
  }

  websocket::stream<beast::tcp_stream> ws_;
  std::shared_ptr<Server::Impl> server_;
  beast::flat_buffer buffer_;
  std::deque<std::shared_ptr<std::string>> out_;
  size_t queued_bytes_ = 0;
  bool writing_ = false;
  bool closed_ = false;
  std::optional<websocket::close_code> close_after_write_;
  std::set<std::string> pending_;
};

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, std::shared_ptr<Server::Impl> server, std::string peer)
      : stream_(std::move(socket)), server_(std::move(server)), peer_(std::move(peer)) {}
  ~HttpSession() {
    if (pending_) server_->pending_.Remove(*pending_);
  }
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  void Start() {
    server_->MakeRoom(peer_);
    pending_ = server_->pending_.Add(shared_from_this(), peer_);
    Read();
  }

  // Its client has sent bytes we have not read yet (a request about to be
  // judged, perhaps with the token).
  bool HasUnread() {
    beast::error_code ec;
    return stream_.socket().available(ec) > 0 && !ec;
  }

  // Closes a connection that never presented the token, to make room; the
  // list has already let it go.
  void Evict() {
    pending_.reset();
    beast::error_code ignored;
    stream_.socket().close(ignored);
  }

 private:
  // Waits for the next request's headers.
  void Read() {
    parser_.emplace();
    parser_->body_limit(kMaxBody);
    parser_->header_limit(16 * 1024);
    stream_.expires_after(kHeaderTimeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, size_t) {
                              self->OnHeader(ec);
                            });
  }

  void OnHeader(beast::error_code ec) {
    // A body over the limit is known from the headers, which are whole: they
    // are judged first, so that a stranger's request is refused as such.
    const bool too_big = ec == http::error::body_limit;
    if (ec && !too_big) return;  // closed, timed out, evicted or not HTTP
    const auto& req = parser_->get();
    path_.clear();
    query_.clear();
    SplitTarget(std::string_view(req.target().data(), req.target().size()), &path_, &query_);
    keep_alive_ = req.keep_alive();
    version_ = req.version();
    is_api_ = path_.rfind("/api/", 0) == 0;
    is_ws_ = websocket::is_upgrade(req);
    // Checked on the headers, so that a refused request never gets to hold
    // a connection open with its body.
    Verdict verdict = Judge(req);
    if (verdict.authenticated && pending_) {
      server_->pending_.Remove(*pending_);
      pending_.reset();
    }
    if (!verdict.refusal.empty()) {
      platform::LogWarning("refused " + Quote(path_) + ": " + verdict.refusal);
      const bool token = verdict.refusal == "token";
      SendError(token ? http::status::unauthorized : http::status::forbidden,
                token ? "A valid token is required" : "Refused: " + verdict.refusal, false);
      return;
    }
    if (too_big) {
      SendError(http::status::payload_too_large, "Body over 1 MiB", false);
      return;
    }
    if (parser_->is_done()) return Handle(parser_->release());
    stream_.expires_after(kBodyTimeout);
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

  Verdict Judge(const http::request_header<>& req) const {
    auto views = [&](auto field) {
      std::vector<std::string_view> out;
      auto [first, last] = req.equal_range(field);
      for (auto it = first; it != last; ++it) out.emplace_back(it->value().data(), it->value().size());
      return out;
    };
    RequestHeads heads;
    heads.hosts = views(http::field::host);
    heads.origins = views(http::field::origin);
    heads.header_tokens = views("X-Quillon-Token");
    if (auto t = query_.find("token"); t != query_.end()) heads.query_token = &t->second;
    heads.needs_token = is_api_ || is_ws_;
    return JudgeRequest(heads, server_->allowed_hosts_, server_->options_.token);
  }

  void Handle(http::request<http::string_body> req) {
    if (is_ws_) {
      if (path_ != "/ws") {
        SendError(http::status::not_found, "No such socket", false);
        return;
      }
      // Pages have their own cap, so that they never take the connections
      // HTTP requests need.
      if (server_->pages_ >= Server::kMaxPages) {
        platform::LogWarning("page refused: " + std::to_string(Server::kMaxPages) +
                             " pages are connected");
        SendError(http::status::service_unavailable, "Too many pages are connected", false);
        return;
      }
      stream_.expires_never();
      std::make_shared<WsSession>(stream_.release_socket(), server_)->Start(std::move(req));
      return;
    }
    if (is_api_) {
      ApiRequest api{std::string(req.method_string()), path_, query_, std::move(req.body())};
      auto answered = std::make_shared<bool>(false);
      auto respond = [self = shared_from_this(), answered](ApiResponse r) {
        if (*answered) return;
        *answered = true;
        self->server_->PushAfterCommand(nullptr);
        self->SendJson(static_cast<http::status>(r.status), r.body, std::move(r.after_sent));
      };
      // A request that passed the checks and still threw is answered 500 and
      // logged; the program goes on.
      if (!platform::RunGuarded([&] { server_->api_.Handle(api, respond); },
                                [&] { return "request " + api.method + " " + Quote(path_); })) {
        respond({500, {{"error", "The request failed: see the program's log"}}, {}});
      }
      return;
    }
    if (req.method() != http::verb::get && req.method() != http::verb::head) {
      SendError(http::status::method_not_allowed, "Use GET", true);
      return;
    }
    ServeFile(path_);
  }

  void ServeFile(const std::string& path) {
    namespace fs = std::filesystem;
    fs::path root = server_->options_.ui_dir;
    std::string rel = path == "/" ? "index.html" : path.substr(1);
    // The help page and the theme are assets (the theme's files under theme/).
    if (rel == "help.html" || rel.rfind("theme/", 0) == 0) root = server_->options_.assets_dir;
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
    stream_.expires_after(kBodyTimeout);
    http::async_write(
        stream_, *res,
        [self = shared_from_this(), res, after = std::move(after)](beast::error_code ec, size_t) {
          if (after) after();
          if (ec) return;
          if (self->keep_alive_) return self->Read();
          // A stranger's connection ends with the answer: reading on would
          // let it hold the connection open with a body it never sends.
          if (self->pending_) return self->CloseNow();
          self->Drain();
        });
  }

  void CloseNow() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

  // Closes our side, then reads and drops what the client still sends (the
  // rest of a body over the limit), so that it sees our answer rather than a
  // reset. Bounded in time as a whole, not per read.
  void Drain() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(kDrainTimeout);
    drain_.resize(16384);
    DrainSome();
  }
  void DrainSome() {
    stream_.async_read_some(asio::buffer(drain_),
                            [self = shared_from_this()](beast::error_code ec, size_t) {
                              if (!ec) self->DrainSome();
                            });
  }

  beast::tcp_stream stream_;
  std::shared_ptr<Server::Impl> server_;
  std::string peer_;
  std::optional<PendingConnections<HttpSession>::Handle> pending_;
  beast::flat_buffer buffer_;
  std::vector<char> drain_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::string path_;
  std::map<std::string, std::string> query_;
  bool is_api_ = false;
  bool is_ws_ = false;
  bool keep_alive_ = false;
  unsigned version_ = 11;
};

}  // namespace

std::string Server::Impl::Start() {
  beast::error_code ec;
  auto address = asio::ip::make_address(options_.listen, ec);
  if (ec) throw std::runtime_error("Cannot listen on " + options_.listen + ": not an IP address");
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
  const int port = options_.port < 0 ? kDefaultPort : options_.port;
  ec = try_bind(port);
  if (ec && options_.port < 0) ec = try_bind(0);  // the default port is taken: any free one
  if (ec)
    throw std::runtime_error("Cannot listen on " + HostPort(address, port) + ": " + ec.message());
  port_ = acceptor_.local_endpoint().port();
  std::string p = std::to_string(port_);
  allowed_hosts_ = {HostPort(address, port_), "localhost:" + p, "127.0.0.1:" + p, "[::1]:" + p};
  // Listening on every interface: the page may be asked for by any of this
  // machine's addresses (a tablet on the LAN), and opened here on loopback.
  std::string url_host = HostPort(address, port_);
  if (address.is_unspecified()) {
    for (const auto& a : LocalAddresses(address.is_v6())) {
      allowed_hosts_.insert(HostPort(a, port_));
      if (!a.is_loopback()) platform::LogInfo("reachable at http://" + HostPort(a, port_) + "/");
    }
    url_host = address.is_v6() ? "[::1]:" + p : "127.0.0.1:" + p;
  }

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
  return "http://" + url_host + "/?token=" + options_.token;
}

void Server::Impl::Accept() {
  acceptor_.async_accept([self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;
    if (ec) {
      if (!self->accept_failing_) {
        platform::LogWarning("cannot accept connections: " + ec.message());
      }
      self->accept_failing_ = true;
      self->accept_timer_.expires_after(kAcceptBackoff);
      self->accept_timer_.async_wait([self](beast::error_code wait_ec) {
        if (!wait_ec) self->Accept();
      });
      return;
    }
    self->accept_failing_ = false;
    beast::error_code ec2;
    auto peer = socket.remote_endpoint(ec2);
    if (!ec2) {
      socket.set_option(tcp::no_delay(true), ec2);
      std::make_shared<HttpSession>(std::move(socket), self, peer.address().to_string())->Start();
    }
    self->Accept();
  });
}

void Server::Impl::MakeRoom(const std::string& peer) {
  bool first = false;
  std::shared_ptr<HttpSession> victim = pending_.MakeRoom(peer, &first);
  if (first) {
    platform::LogWarning("closing the oldest connections without a token to make room (from " +
                         peer + ")");
  }
  // Its pending read or write ends with an error and takes the session along.
  if (victim) victim->Evict();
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
  timer->async_wait([self = shared_from_this(), timer, done = std::move(done), deadline](
                        beast::error_code) mutable { self->WhenSent(std::move(done), deadline); });
}

std::string Server::Impl::StateMessage(const std::set<std::string>& names, const json& changed,
                                       std::map<std::string, Dumped>* cache) const {
  std::string sections, versions;
  for (const auto& name : names) {
    auto it = cache->find(name);
    if (it == cache->end()) {
      Dumped d;
      const json& built = changed["sections"];
      d.text = (built.contains(name) ? built[name] : host_.State().Section(name))
                   .dump(-1, ' ', false, json::error_handler_t::replace);
      d.version = host_.State().Version(name);
      it = cache->emplace(name, std::move(d)).first;
    }
    const std::string key = json(name).dump(-1, ' ', false, json::error_handler_t::replace);
    if (!sections.empty()) {
      sections += ',';
      versions += ',';
    }
    sections += key + ":" + it->second.text;
    versions += key + ":" + std::to_string(it->second.version);
  }
  return R"({"t":"state","sections":{)" + sections + R"(},"versions":{)" + versions + "}}";
}

void Server::Impl::PushTo(WsSession& s, const std::set<std::string>& changed_names,
                          const json& changed, std::map<std::string, Dumped>* cache) {
  std::set<std::string> names;
  names.swap(s.pending());
  names.insert(changed_names.begin(), changed_names.end());
  if (names.empty()) return;
  if (s.Busy()) {
    s.pending().swap(names);
    return;
  }
  s.Send(StateMessage(names, changed, cache));
}

void Server::Impl::PushPending(WsSession& s) {
  static const json kNothingBuilt = {{"sections", json::object()}};
  std::map<std::string, Dumped> cache;
  PushTo(s, {}, kNothingBuilt, &cache);
}

void Server::Impl::PushAfterCommand(WsSession* commander) {
  if (!host_.State().AnyDirty()) return;
  json changed = host_.State().TakeChanged();
  std::set<std::string> names;
  for (const auto& item : changed["sections"].items()) names.insert(item.key());
  bool others = false;
  for (auto& w : sessions_) {
    auto s = w.lock();
    if (!s || s.get() == commander) continue;
    s->pending().insert(names.begin(), names.end());
    others = true;
  }
  if (commander) {
    std::map<std::string, Dumped> cache;
    PushTo(*commander, names, changed, &cache);
  }
  if (others) ScheduleFlush();
}

void Server::Impl::FlushAll() {
  json changed = host_.State().AnyDirty() ? host_.State().TakeChanged() : json::object();
  std::set<std::string> names;
  if (changed.contains("sections")) {
    for (const auto& item : changed["sections"].items()) names.insert(item.key());
  } else {
    changed["sections"] = json::object();
  }
  last_push_ = std::chrono::steady_clock::now();
  std::map<std::string, Dumped> cache;
  for (auto& w : sessions_) {
    if (auto s = w.lock()) PushTo(*s, names, changed, &cache);
  }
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
    platform::RunGuarded([&] { s->FlushAll(); }, [] { return "state push"; });
  });
}

Server::Server(asio::io_context& io, Host& host, ServerOptions options)
    : impl_(std::make_shared<Impl>(io, host, std::move(options))) {}

Server::~Server() {
  beast::error_code ignored;
  impl_->acceptor_.close(ignored);
  impl_->accept_timer_.cancel();
  impl_->push_timer_.cancel();
}

std::string Server::Start() { return impl_->Start(); }
const std::string& Server::token() const { return impl_->options_.token; }
int Server::port() const { return impl_->port_; }

}  // namespace quillon::server
