#include "app/startup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillon::app {
namespace {

struct Messages : platform::MessageSink {
  std::vector<std::string> texts;
  void MsgBox(const std::string& text) override { texts.push_back(text); }
};

// Steps that log their names; `fail` fails, `stop` returns false quietly.
std::vector<Step> Steps(std::vector<std::string>* log, const std::string& fail = "",
                        const std::string& stop = "") {
  std::vector<Step> steps;
  for (const char* name : {"one", "two", "three", "four"}) {
    steps.push_back({name, [=](std::string* error) {
                       log->push_back(name);
                       if (name == fail) {
                         *error = std::string(name) + " broke";
                         return false;
                       }
                       return name != stop;
                     }});
  }
  return steps;
}

TEST(Startup, StepsRunInOrder) {
  std::vector<std::string> log;
  Messages m;
  auto outcome = RunStartup(Steps(&log), m);
  EXPECT_EQ(log, (std::vector<std::string>{"one", "two", "three", "four"}));
  EXPECT_FALSE(outcome.failed);
  EXPECT_EQ(outcome.ended_at, 4);
  EXPECT_TRUE(m.texts.empty());
}

TEST(Startup, AFailingStepShowsItsMessageAndEndsStartUp) {
  std::vector<std::string> log;
  Messages m;
  auto outcome = RunStartup(Steps(&log, "two"), m);
  EXPECT_EQ(log, (std::vector<std::string>{"one", "two"}));
  EXPECT_TRUE(outcome.failed);
  EXPECT_EQ(outcome.ended_at, 2);
  EXPECT_EQ(m.texts, (std::vector<std::string>{"two broke"}));
}

TEST(Startup, AStepMayEndStartUpQuietly) {
  std::vector<std::string> log;
  Messages m;
  auto outcome = RunStartup(Steps(&log, "", "three"), m);
  EXPECT_EQ(log, (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_FALSE(outcome.failed);
  EXPECT_EQ(outcome.ended_at, 3);
  EXPECT_TRUE(m.texts.empty());
}

TEST(Shutdown, AFailingStepDoesNotCostTheLaterOnes) {
  std::vector<std::string> log;
  Messages m;
  RunShutdown(Steps(&log, "two"), m);
  EXPECT_EQ(log, (std::vector<std::string>{"one", "two", "three", "four"}));
  EXPECT_EQ(m.texts, (std::vector<std::string>{"two broke"}));
}

}  // namespace
}  // namespace quillon::app
