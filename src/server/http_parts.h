// Any thread (pure functions, no shared state). The small pieces of the
// transport that need no Beast: the session token, the checks every request
// passes on its headers, request targets, content types and this machine's
// addresses as a Host header names them.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::server {

// 32 random hex digits.
std::string RandomToken();
// Compares two secrets in time that does not depend on where they differ.
bool SameSecret(std::string_view a, std::string_view b);
// %XX and '+' decoded; a malformed escape stays as it is.
std::string UrlDecode(std::string_view s);
// "/path?a=1&b" into the decoded path and query.
void SplitTarget(std::string_view target, std::string* path,
                 std::map<std::string, std::string>* query);

// What a request's headers show to the checks it passes before its body is
// read. Every Host, Origin and token header is listed: a header sent twice is
// refused rather than judged by one of its copies.
struct RequestHeads {
  std::vector<std::string_view> hosts;
  std::vector<std::string_view> origins;
  std::vector<std::string_view> header_tokens;  // X-Quillon-Token
  const std::string* query_token = nullptr;     // ?token=, when given
  // The API and the WebSocket need the token; the page's static files hold
  // no secret and are served without it.
  bool needs_token = true;
};
struct Verdict {
  std::string refusal;         // "", "host", "origin" or "token"
  bool authenticated = false;  // the request presented the session's token
};
// Host: exactly one, naming one of `allowed_hosts`. Origin: none, or exactly
// one, "http://" and an allowed host. Token: the query's when given, else the
// header's (sent once), equal to `token`.
Verdict JudgeRequest(const RequestHeads& heads, const std::set<std::string>& allowed_hosts,
                     std::string_view token);
// The Content-Type of a static file, by its extension.
std::string MimeType(const std::filesystem::path& p);
// "a.b.c.d:port" or "[v6]:port", as a Host header names it.
std::string HostPort(const boost::asio::ip::address& address, int port);
// The addresses of this machine's interfaces (IPv4 only, or both), without
// the zone of link-local IPv6 ones (a Host header does not carry it).
std::vector<boost::asio::ip::address> LocalAddresses(bool v6_too);

}  // namespace quillon::server
