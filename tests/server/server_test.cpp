#include "server/server.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "server/fake_host.h"

namespace quillon::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

constexpr char kToken[] = "server-test-token";

// The server on its own io_context thread; the test is the client.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<Server>(
        io_, host_,
        ServerOptions{
            .listen = "127.0.0.1", .port = 0, .token = kToken, .ui_dir = {}, .assets_dir = {}});
  }
  void Run() {
    server_->Start();
    thread_ = std::thread([this] { io_.run(); });
  }
  void TearDown() override {
    io_.stop();
    if (thread_.joinable()) thread_.join();
  }

  std::string HostHeader() const { return "127.0.0.1:" + std::to_string(server_->port()); }

  tcp::socket Connect(int receive_buffer = 0) {
    tcp::socket socket(client_io_);
    socket.open(tcp::v4());
    if (receive_buffer) socket.set_option(asio::socket_base::receive_buffer_size(receive_buffer));
    socket.connect(
        {asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server_->port())});
    return socket;
  }

  std::unique_ptr<websocket::stream<tcp::socket>> Page(int receive_buffer = 0) {
    auto ws = std::make_unique<websocket::stream<tcp::socket>>(Connect(receive_buffer));
    ws->read_message_max(64 << 20);
    ws->handshake(HostHeader(), std::string("/ws?token=") + kToken);
    return ws;
  }

  static nlohmann::json ReadJson(websocket::stream<tcp::socket>& ws) {
    beast::flat_buffer buffer;
    ws.read(buffer);
    return nlohmann::json::parse(beast::buffers_to_string(buffer.data()));
  }

  http::response<http::string_body> Request(http::verb verb, const std::string& target,
                                            const std::string& body) {
    tcp::socket socket = Connect();
    http::request<http::string_body> req(verb, target + "?token=" + kToken, 11);
    req.set(http::field::host, HostHeader());
    req.body() = body;
    req.prepare_payload();
    http::write(socket, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(socket, buffer, res);
    return res;
  }

  asio::io_context io_;
  asio::io_context client_io_;
  FakeHost host_;
  std::unique_ptr<Server> server_;
  std::thread thread_;
};

// A page whose message is refused while the server is still sending it a
// large push: the socket closes, and what was being sent arrives whole first
// (the buffer a write sends from lives until the write ends).
TEST_F(ServerTest, ClosingAPageKeepsTheBufferOfThePendingWrite) {
  std::string big;
  for (int i = 0; big.size() < (16u << 20); ++i) big += std::to_string(i) + ",";
  host_.big = big;
  Run();
  // A small receive window keeps the server's write of the whole tree pending.
  auto page = Page(4096);
  page->write(asio::buffer(std::string("{not json")));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the server closes meanwhile

  nlohmann::json first = ReadJson(*page);
  EXPECT_EQ(first["sections"]["big"], big);
  beast::flat_buffer buffer;
  beast::error_code ec;
  page->read(buffer, ec);
  EXPECT_EQ(ec, websocket::error::closed);
}

// A handler that throws: the request answers 500, a page message is logged
// and its page stays connected, and the server goes on serving.
TEST_F(ServerTest, AHandlerThatThrowsEndsOnlyItsEvent) {
  Run();
  auto res = Request(http::verb::post, "/api/fs", R"({"command":"THROW"})");
  EXPECT_EQ(res.result(), http::status::internal_server_error);

  auto page = Page();
  EXPECT_TRUE(ReadJson(*page)["full"].get<bool>());
  page->write(asio::buffer(std::string(R"({"t":"fs","command":"THROW"})")));
  page->write(asio::buffer(std::string(R"({"t":"fs","command":"IDC_FS_FILES"})")));
  nlohmann::json push = ReadJson(*page);
  EXPECT_EQ(push["sections"]["panels"]["front"], 1) << push.dump();

  res = Request(http::verb::get, "/api/state", "");
  EXPECT_EQ(res.result(), http::status::ok);
  EXPECT_EQ(nlohmann::json::parse(res.body())["panels"]["front"], 1);
}

}  // namespace
}  // namespace quillon::server
