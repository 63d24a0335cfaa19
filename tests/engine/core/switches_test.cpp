// The switch table: known switches with good values pass, anything else is refused with one line
// that names it; the help lists every switch with its value and meaning.
#include "engine/core/switches.h"

#include <gtest/gtest.h>

// Tables here list the leading fields of aggregates and leave the rest to the members' defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace vt {
namespace {

// Built once, on the first call, and shared by both tests. The two numbers are inclusive limits:
// on the value for --port and --hold, on each dimension for --size. The last field of --help is
// its short alias.
const Switches& table() {
  using K = Switch::Kind;
  static const Switches t({
      {"--help", K::FLAG, "", "print this", 0, 0, false, "-h"},
      {"--port", K::WHOLE, "N", "a port", 0, 65535, true},
      {"--hold", K::NUMBER, "SECONDS", "a pause", 0, 60},
      {"--size", K::SIZE, "WxH", "a size", 1, 4096, true},
      {"--addr", K::HOST_PORT, "HOST[:PORT]", "an address"},
      {"--name", K::TEXT, "NAME", "a name"},
  });
  return t;
}

TEST(Switches, GoodArgumentsPassAndBadOnesAreNamed) {
  struct Case {
    std::vector<std::string> args;
    // Only a fragment of the message. The first --port row pins the full wording, including the
    // refused value, and the rows after it need just the start.
    const char* says;  // empty: accepted
  };
  // A value may follow "=" or come as the next argument, and a bare "--" passes. The refused rows
  // sit at the edges: 65536 is one past the limit, the twenty nines do not fit in 64 bits, NaN
  // fails every range comparison, and 0x10 read as decimal has a width of 0, below the minimum of
  // 1. In the last row a good switch does not hide a bad one after it.
  const Case cases[] = {
      {{}, ""},
      {{"--help", "-h", "--"}, ""},
      {{"--port=7777", "--port", "0", "--port=+9"}, ""},
      {{"--hold=2.5", "--hold=0", "--size=800x600", "--size", "1x1"}, ""},
      {{"--addr=relay.example", "--addr=127.0.0.1:7777", "--name=bob"}, ""},
      {{"--port=abc"}, "--port wants a whole number from 0 to 65535, not \"abc\""},
      {{"--port=65536"}, "--port wants a whole number"},
      {{"--port=-1"}, "--port wants a whole number"},
      {{"--port=99999999999999999999"}, "--port wants a whole number"},
      {{"--port"}, "--port wants a value (--port=N)"},
      {{"--hold=soon"}, "--hold wants a number from 0 to 60"},
      {{"--hold=nan"}, "--hold wants a number"},
      {{"--hold=61"}, "--hold wants a number"},
      {{"--size=abc"}, "--size wants WIDTHxHEIGHT"},
      {{"--size=0x10"}, "--size wants WIDTHxHEIGHT"},
      {{"--size=10x5000"}, "--size wants WIDTHxHEIGHT"},
      {{"--size=10x10junk"}, "--size wants WIDTHxHEIGHT"},
      {{"--addr=host:port"}, "--addr wants HOST or HOST:PORT"},
      {{"--addr=:7777"}, "--addr wants HOST or HOST:PORT"},
      {{"--addr=host:0"}, "--addr wants HOST or HOST:PORT"},
      {{"--name="}, "--name wants a value"},
      {{"--help=1"}, "--help takes no value"},
      {{"--helpme"}, "unknown switch \"--helpme\""},
      {{"stray"}, "unknown switch \"stray\""},
      {{"--port=1", "--what"}, "unknown switch \"--what\""},
  };
  for (const Case& c : cases) {
    std::string got = table().check(c.args);
    // Accepted rows must give exactly an empty result, while refused rows need only contain their
    // fragment. The guard on args.empty() matters because the first row has no args[0] to print.
    if (*c.says == '\0') { EXPECT_EQ(got, "") << (c.args.empty() ? "" : c.args[0]); }
    else EXPECT_NE(got.find(c.says), std::string::npos) << got;
  }
}

TEST(Switches, HelpListsEverySwitchWithItsValue) {
  std::string h = table().help("usage: prog");
  // Searching backwards from position 0 can match only at the very start, so the usage line has to
  // come first.
  EXPECT_EQ(h.rfind("usage: prog\n", 0), 0u) << h;
  for (const char* line : {"-h, --help", "--port=N", "--hold=SECONDS", "--size=WxH", "--addr=HOST[:PORT]",
                           "--name=NAME", "a port", "an address"})
    EXPECT_NE(h.find(line), std::string::npos) << line << "\n" << h;
  // One usage line plus one line for each of the six switches; the alias shares the line of
  // --help.
  EXPECT_EQ(std::count(h.begin(), h.end(), '\n'), 7);
}

}  // namespace
}  // namespace vt
