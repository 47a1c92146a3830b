// UI thread only (the server's io_context). The connections that have not
// presented the token yet, oldest first, and which of them to close when a
// new one comes: the policy that keeps a stranger from holding the page out,
// apart from the transport (a Session is anything with HasUnread() and
// Evict(); the server's are Beast sessions, a test's can be plain objects).
//
// A connection is listed from its start until a request on it presents the
// token, or until it ends. Past kMaxPerPeer listed connections from one
// address, or kMaxAll in all, a new one closes the oldest listed one (of its
// address first) instead of being refused, so that the page's next
// connection always gets in; a connection whose client has already sent bytes
// we have not read (a request about to be judged, perhaps with the token) is
// passed over while another can go.
#pragma once

#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <string>

namespace quillon::server {

template <typename Session>
class PendingConnections {
 public:
  static constexpr size_t kMaxPerPeer = 16;
  static constexpr size_t kMaxAll = 64;

  struct Entry {
    std::weak_ptr<Session> session;
    std::string peer;
  };
  using Handle = typename std::list<Entry>::iterator;

  Handle Add(const std::shared_ptr<Session>& s, const std::string& peer) {
    ++per_peer_[peer];
    return list_.insert(list_.end(), Entry{s, peer});
  }

  void Remove(Handle it) {
    auto count = per_peer_.find(it->peer);
    if (count != per_peer_.end() && --count->second == 0) per_peer_.erase(count);
    list_.erase(it);
  }

  // Before a new connection from `peer` is listed: takes the connection to
  // close off the list and returns it (null when there is room, or when it
  // is already gone). `*first` tells whether this starts a stretch of
  // evictions, for one log line per stretch.
  std::shared_ptr<Session> MakeRoom(const std::string& peer, bool* first) {
    *first = false;
    auto count = per_peer_.find(peer);
    const bool peer_full = count != per_peer_.end() && count->second >= kMaxPerPeer;
    if (!peer_full && list_.size() < kMaxAll) {
      evicting_ = false;
      return nullptr;
    }
    auto victim = list_.end();
    auto oldest = list_.end();
    for (auto it = list_.begin(); it != list_.end(); ++it) {
      if (peer_full && it->peer != peer) continue;
      if (oldest == list_.end()) oldest = it;
      auto s = it->session.lock();
      if (!s || !s->HasUnread()) {
        victim = it;
        break;
      }
    }
    if (victim == list_.end()) victim = oldest;
    if (victim == list_.end()) {
      evicting_ = false;
      return nullptr;
    }
    *first = !evicting_;
    evicting_ = true;
    std::shared_ptr<Session> s = victim->session.lock();
    Remove(victim);
    return s;
  }

 private:
  std::list<Entry> list_;
  std::map<std::string, size_t> per_peer_;
  bool evicting_ = false;
};

}  // namespace quillon::server
