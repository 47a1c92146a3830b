#include "server/automation_api.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/fake_host.h"

namespace quillon::server {
namespace {

struct Case {
  std::string path;
  std::string body;
};

class AutomationApiTest : public ::testing::Test {
 protected:
  ApiResponse Post(const std::string& path, const std::string& body) {
    ApiResponse answer;
    int answers = 0;
    api_.Handle({"POST", path, {}, body}, [&](ApiResponse r) {
      answer = std::move(r);
      ++answers;
    });
    EXPECT_EQ(answers, 1) << path << " " << body;
    return answer;
  }

  FakeHost host_;
  AutomationApi api_{host_};
};

// Every field of every request with a value of the wrong type (or out of
// range): a 400 that says which field, and nothing reaches the program. The
// same bodies as page messages are refused with the same reason.
TEST_F(AutomationApiTest, IllTypedFieldsAreRefusedWithTheirName) {
  const std::vector<std::pair<Case, std::string>> cases = {
      {{"/api/key", R"({"code":88,"shift":2,"source":1})"}, "source"},
      {{"/api/key", R"({"code":88,"shift":"2"})"}, "shift"},
      {{"/api/key", R"({"code":88,"shift":8})"}, "shift"},
      {{"/api/key", R"({"code":1e3})"}, "code"},
      {{"/api/key", R"({"code":18446744073709551615})"}, "code"},
      {{"/api/key", R"({"shift":1})"}, "code"},
      {{"/api/key", R"({"code":88,"source":"mouse"})"}, "source"},
      {{"/api/fs", R"({"command":["IDC_FS_PLAY"]})"}, "command"},
      {{"/api/fs", R"({"command":"IDC_FS_PLAY","arg":{"x":1}})"}, "arg"},
      {{"/api/fs", R"({"command":"IDC_FS_PLAY","arg":1.5})"}, "arg"},
      {{"/api/ui", R"({"control":7,"event":"click"})"}, "control"},
      {{"/api/ui", R"({"control":"known","event":true})"}, "event"},
      {{"/api/ui", R"({"control":"known","event":"click","index":"3"})"}, "index"},
      {{"/api/ui", R"({"control":"known","event":"click","index":4294967296})"}, "index"},
      {{"/api/dialog", R"({"id":"7","path":"/a"})"}, "id"},
      {{"/api/dialog", R"({"id":99999999999,"path":"/a"})"}, "id"},
      {{"/api/dialog", R"({"path":5})"}, "path"},
      {{"/api/dialog", R"({"paths":["/a",5]})"}, "paths"},
      {{"/api/dialog", R"({"paths":"/a"})"}, "paths"},
      {{"/api/clock", R"({"advance_ms":"5"})"}, "advance_ms"},
      {{"/api/clock", R"({"advance_ms":-1})"}, "advance_ms"},
      {{"/api/clock", R"({"advance_ms":3600001})"}, "advance_ms"},
      {{"/api/clock", R"({"advance_ms":1000000000000})"}, "advance_ms"},
      {{"/api/clock", R"({"advance_ms":1.5})"}, "advance_ms"},
  };
  for (const auto& [c, field] : cases) {
    ApiResponse r = Post(c.path, c.body);
    EXPECT_EQ(r.status, 400) << c.path << " " << c.body;
    EXPECT_NE(r.body.value("error", "").find(field), std::string::npos)
        << c.path << " " << c.body << ": " << r.body.dump();

    std::string type = c.path.substr(5);  // "/api/key" -> "key"
    if (type == "clock") continue;        // not a page message
    nlohmann::json message = nlohmann::json::parse(c.body);
    message["t"] = type;
    EXPECT_NE(api_.HandleMessage(message.dump()).find(field), std::string::npos) << message.dump();
  }
  EXPECT_TRUE(host_.calls.empty()) << host_.calls.front();
}

TEST_F(AutomationApiTest, WellTypedRequestsReachTheProgram) {
  EXPECT_EQ(Post("/api/key", R"({"code":88,"shift":2,"source":"preview"})").status, 200);
  EXPECT_EQ(Post("/api/key", R"({"code":88,"shift":null})").status, 200);
  EXPECT_EQ(Post("/api/fs", R"({"command":"IDC_FS_PLAY","arg":2})").status, 200);
  EXPECT_EQ(Post("/api/ui", R"({"control":"known","event":"click","index":3,"value":[1]})").status,
            200);
  EXPECT_EQ(Post("/api/dialog", R"({"id":7,"paths":["/a","/b"]})").status, 200);
  ApiResponse clock = Post("/api/clock", R"({"advance_ms":3600000})");
  EXPECT_EQ(clock.status, 200);
  EXPECT_EQ(clock.body["now_ms"], 3600000);
  EXPECT_EQ(api_.HandleMessage(R"({"t":"key","code":13})"), "");
  EXPECT_EQ(host_.calls, (std::vector<std::string>{
                             "key 88 2 preview", "key 88 0 movie", "fs IDC_FS_PLAY 2",
                             "ui known 3 click", "dialog 7 2", "clock 3600000", "key 13 0 movie"}));
}

// `open` `times` times, `inner`, then `close` as often.
std::string Nested(int times, const std::string& open, const std::string& inner,
                   const std::string& close) {
  std::string text;
  for (int i = 0; i < times; ++i) text += open;
  text += inner;
  for (int i = 0; i < times; ++i) text += close;
  return text;
}

// A value nested deeper than the cap (the object around it counts) is refused
// before a value is built: a request answers 400, a message is refused, and
// nothing reaches the program. 150,000 levels crashed the copy of the value.
// Up to the cap, values pass; brackets inside strings do not count.
TEST_F(AutomationApiTest, DeeplyNestedValuesAreRefusedBeforeTheyAreBuilt) {
  const std::string ui = R"({"control":"known","event":"change","value":)";
  const std::vector<std::string> refused = {
      ui + Nested(150000, "[", "", "]") + "}",
      ui + Nested(32, "[", "", "]") + "}",
      R"({"command":"IDC_FS_PLAY","arg":)" + Nested(50000, R"([{"a":)", "0", "}]") + "}",
      R"({"command":"IDC_FS_PLAY","arg":)" + Nested(100000, "[", "", "") + "}",  // never closed
  };
  for (const auto& body : refused) {
    const std::string path = body.find("command") != std::string::npos ? "/api/fs" : "/api/ui";
    ApiResponse r = Post(path, body);
    EXPECT_EQ(r.status, 400) << body.substr(0, 80);
    EXPECT_NE(r.body.value("error", "").find("32 levels"), std::string::npos) << r.body.dump();
    EXPECT_NE(api_.HandleMessage(R"({"t":"ui",)" + body.substr(1)), "") << body.substr(0, 80);
  }
  EXPECT_TRUE(host_.calls.empty()) << host_.calls.front();

  const std::string at_cap = ui + Nested(31, "[", "", "]") + "}";
  const std::string in_string = ui + "\"" + std::string(1000, '[') + "\\\"{\"}";
  for (const auto& body : {at_cap, in_string}) {
    EXPECT_EQ(Post("/api/ui", body).status, 200) << body.substr(0, 80);
    EXPECT_EQ(api_.HandleMessage(R"({"t":"ui",)" + body.substr(1)), "") << body.substr(0, 80);
  }
  EXPECT_EQ(host_.calls.size(), 4u);
}

TEST_F(AutomationApiTest, MessagesWithoutATypeAreRefused) {
  for (const char* text : {"", "[]", "7", R"({"t":5})", R"({"code":1})", R"({"t":"nope"})"}) {
    EXPECT_NE(api_.HandleMessage(text), "") << text;
  }
  EXPECT_TRUE(host_.calls.empty());
}

}  // namespace
}  // namespace quillon::server
