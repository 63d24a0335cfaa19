/*
 * Gives PerfAB several command lines and compares the names it reports as off, and the log line it
 * prints, with the expected ones. The arguments are set before PerfAB::reset so that each case
 * starts afresh; after that the answers stay fixed until the next reset.
 */
#include "game/core/perf_ab.h"

#include <gtest/gtest.h>

#include "engine/core/args.h"
#include "engine/core/log.h"

using namespace vt;

namespace {

TEST(PerfAB, ReadsEveryAbOffArgumentOnce) {
  struct Case {
    std::vector<std::string> args;
    std::set<std::string> off;
    std::string printed;
  };
  // The printed text keeps the order of the arguments: grass comes last there, although the set
  // sorts it before ticker.
  const Case cases[] = {
      {{"--ab-off=cull, ticker", "--fly", "--ab-off=grass"}, {"cull", "ticker", "grass"},
       "PerfAB off: cull, ticker, grass"},
      {{"--ab-off="}, {}, ""},
      {{"--ab-off=,, lod ,"}, {"lod"}, "PerfAB off: lod"},
      {{"--ab-offx=cull", "ab-off=near"}, {}, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    set_log_sink([&](LogLevel, const std::string& m) { lines.push_back(m); });
    set_log_echo(false);
    Args::set(c.args);
    PerfAB::reset();
    EXPECT_EQ(PerfAB::names(), c.off);
    for (const std::string& n : c.off) EXPECT_TRUE(PerfAB::off(n)) << n;
    EXPECT_FALSE(PerfAB::off("orb"));
    set_log_echo(true);
    set_log_sink(nullptr);
    if (c.printed.empty())
      EXPECT_TRUE(lines.empty());
    else
      EXPECT_EQ(lines, std::vector<std::string>{c.printed});
  }
  // Later changes of the arguments do not change the answers.
  Args::set({"--ab-off=orb"});
  EXPECT_FALSE(PerfAB::off("orb"));
  PerfAB::reset();
  Args::set({});
}

}  // namespace
