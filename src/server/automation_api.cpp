#include "server/automation_api.h"

#include <limits>

#include "platform/folder_listing.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace quillon::server {
namespace {

using nlohmann::json;

ApiResponse Error(int status, const std::string& text) { return {status, {{"error", text}}, {}}; }

ApiResponse Ok() { return {200, {{"ok", true}}, {}}; }

bool IsInt(const json& v) { return v.is_number_integer() || v.is_number_unsigned(); }

// The argument of a movie command: a text, or a number sent as one.
bool ArgText(const json& body, std::string* arg) {
  if (!body.contains("arg") || body["arg"].is_null()) {
    arg->clear();
    return true;
  }
  const json& a = body["arg"];
  if (a.is_string()) {
    *arg = a.get<std::string>();
    return true;
  }
  if (IsInt(a)) {
    *arg = std::to_string(a.get<long long>());
    return true;
  }
  return false;
}

std::string CheckFs(const json& body, std::string* command, std::string* arg) {
  if (!body.contains("command") || !body["command"].is_string()) return "command must be a text";
  if (!ArgText(body, arg)) return "arg must be a text";
  *command = body["command"].get<std::string>();
  return "";
}

std::string CheckKey(const json& body, int* code, int* shift, std::string* source) {
  if (!body.contains("code") || !IsInt(body["code"])) return "code must be a whole number";
  long long c = body["code"].get<long long>();
  long long s = body.contains("shift") && IsInt(body["shift"]) ? body["shift"].get<long long>() : 0;
  if (body.contains("shift") && !IsInt(body["shift"])) return "shift must be a whole number";
  if (c < 0 || c > 255 || s < 0 || s > 7) return "code or shift out of range";
  *source = body.value("source", std::string("movie"));
  if (*source != "movie" && *source != "preview") return "source must be movie or preview";
  *code = static_cast<int>(c);
  *shift = static_cast<int>(s);
  return "";
}

std::string CheckUi(const json& body, platform::UiEvent* event) {
  if (!body.contains("control") || !body["control"].is_string()) return "control must be a text";
  if (!body.contains("event") || !body["event"].is_string()) return "event must be a text";
  if (body.contains("index") && !body["index"].is_null() && !IsInt(body["index"])) {
    return "index must be a whole number";
  }
  event->control = body["control"].get<std::string>();
  event->event = body["event"].get<std::string>();
  long long index = body.contains("index") && IsInt(body["index"]) ? body["index"].get<long long>() : 0;
  if (index < std::numeric_limits<int>::min() || index > std::numeric_limits<int>::max()) {
    return "index out of range";
  }
  event->index = static_cast<int>(index);
  event->value = body.contains("value") ? body["value"] : json();
  return "";
}

std::string CheckDialog(const json& body, std::optional<int>* id, std::vector<std::string>* paths) {
  if (body.contains("id") && !body["id"].is_null()) {
    if (!IsInt(body["id"])) return "id must be a whole number";
    *id = body["id"].get<int>();
  }
  if (body.contains("paths")) {
    if (!body["paths"].is_array()) return "paths must be a list of texts";
    for (const auto& p : body["paths"]) {
      if (!p.is_string()) return "paths must be a list of texts";
      paths->push_back(p.get<std::string>());
    }
  } else if (body.contains("path")) {
    if (!body["path"].is_string()) return "path must be a text";
    paths->push_back(body["path"].get<std::string>());
  } else {
    return "path or paths is required";
  }
  return "";
}

json FilesAnswer(const std::string& dir, const std::vector<platform::FolderEntry>& entries) {
  json list = json::array();
  for (const auto& e : entries) list.push_back({{"name", e.name}, {"path", e.path}, {"dir", e.is_dir}});
  json places = json::array();
  for (const auto& p : platform::Places()) places.push_back({{"name", p.name}, {"path", p.path}});
  std::filesystem::path d(dir);
  json parent = d.has_parent_path() && d.parent_path() != d ? json(d.parent_path().string()) : json();
  return {{"dir", dir}, {"parent", parent}, {"entries", list}, {"places", places}};
}

}  // namespace

void AutomationApi::Handle(const ApiRequest& request, std::function<void(ApiResponse)> respond) {
  const std::string& path = request.path;
  if (request.method == "GET") {
    if (path == "/api/state") return respond({200, host_.State().Whole(), {}});
    if (path == "/api/files") {
      auto it = request.query.find("dir");
      std::string dir = it == request.query.end() || it->second.empty()
                            ? platform::UserHome().string()
                            : it->second;
      std::error_code ec;
      std::filesystem::path canonical = std::filesystem::weakly_canonical(dir, ec);
      if (ec || !canonical.is_absolute()) return respond(Error(404, "No such folder: " + dir));
      auto f = request.query.find("filter");
      std::vector<platform::FolderEntry> entries;
      std::string error;
      if (!platform::ListFolder(canonical, f == request.query.end() ? "" : f->second, &entries,
                                &error)) {
        return respond(Error(404, error));
      }
      return respond({200, FilesAnswer(canonical.string(), entries), {}});
    }
    return respond(Error(404, "Unknown request " + path));
  }
  if (request.method != "POST") return respond(Error(405, "Use GET or POST"));

  json body;
  if (request.body.empty()) {
    body = json::object();
  } else {
    body = json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
      return respond(Error(400, "The body must be a JSON object"));
    }
  }
  auto settled = [this, respond](ApiResponse r) {
    host_.WhenSettled([respond, r] { respond(r); });
  };

  if (path == "/api/fs") {
    std::string command, arg;
    if (auto e = CheckFs(body, &command, &arg); !e.empty()) return respond(Error(400, e));
    host_.MovieCommand(command, arg);
    return settled(Ok());
  }
  if (path == "/api/key") {
    int code = 0, shift = 0;
    std::string source;
    if (auto e = CheckKey(body, &code, &shift, &source); !e.empty()) return respond(Error(400, e));
    host_.Key(code, shift, source);
    return settled(Ok());
  }
  if (path == "/api/ui") {
    platform::UiEvent event;
    if (auto e = CheckUi(body, &event); !e.empty()) return respond(Error(400, e));
    if (!host_.UiEvent(event)) {
      return respond(Error(400, "No control " + event.control + " taking " + event.event));
    }
    return settled(Ok());
  }
  if (path == "/api/dialog") {
    std::optional<int> id;
    std::vector<std::string> paths;
    if (auto e = CheckDialog(body, &id, &paths); !e.empty()) return respond(Error(400, e));
    if (!host_.AnswerDialog(id, std::move(paths))) return respond(Error(409, "No dialog is open"));
    return settled(Ok());
  }
  if (path == "/api/clock") {
    if (!body.contains("advance_ms") || !IsInt(body["advance_ms"]) ||
        body["advance_ms"].get<long long>() < 0 ||
        body["advance_ms"].get<long long>() > 24LL * 3600 * 1000) {
      return respond(Error(400, "advance_ms must be a whole number of ms from 0 to one day"));
    }
    if (!host_.AdvanceClock(body["advance_ms"].get<long long>())) {
      return respond(Error(409, "The clock is not manual"));
    }
    return settled({200, {{"ok", true}, {"now_ms", host_.State().Section("clock")["now_ms"]}}, {}});
  }
  if (path == "/api/shutdown") {
    host_.RequestShutdown([respond](std::function<void()> finish) {
      ApiResponse r = Ok();
      r.after_sent = std::move(finish);
      respond(std::move(r));
    });
    return;
  }
  respond(Error(404, "Unknown request " + path));
}

std::string AutomationApi::HandleMessage(const std::string& text) {
  json msg = json::parse(text, nullptr, false);
  if (msg.is_discarded() || !msg.is_object()) return "not a JSON object";
  if (!msg.contains("t") || !msg["t"].is_string()) return "no message type";
  const std::string t = msg["t"].get<std::string>();
  std::string error;
  if (t == "fs") {
    std::string command, arg;
    error = CheckFs(msg, &command, &arg);
    if (error.empty()) host_.MovieCommand(command, arg);
  } else if (t == "key") {
    int code = 0, shift = 0;
    std::string source;
    error = CheckKey(msg, &code, &shift, &source);
    if (error.empty()) host_.Key(code, shift, source);
  } else if (t == "ui") {
    platform::UiEvent event;
    error = CheckUi(msg, &event);
    if (error.empty() && !host_.UiEvent(event)) {
      // A control event the program does not take is not worth a dropped
      // page: log it and go on.
      platform::LogWarning("ignored page event " + event.control + " " + event.event);
    }
  } else if (t == "dialog") {
    std::optional<int> id;
    std::vector<std::string> paths;
    error = CheckDialog(msg, &id, &paths);
    if (error.empty()) host_.AnswerDialog(id, std::move(paths));
  } else if (t == "msgbox") {
    if (!msg.contains("id") || !IsInt(msg["id"])) {
      error = "id must be a whole number";
    } else {
      host_.AcknowledgeMessage(msg["id"].get<int64_t>());
    }
  } else {
    error = "unknown message type " + t;
  }
  return error;
}

}  // namespace quillon::server
