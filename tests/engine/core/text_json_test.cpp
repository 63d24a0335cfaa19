/*
 * Table-driven checks of how JSON values are read as whole numbers and as flags, and of the text
 * helpers for case, trimming, cutting, integers and UTF-8. Each row pairs an input with its
 * expected result, and a loop runs the functions over the rows, printing the row's label or input
 * on failure. In the integer tables an empty optional stands for a refused value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "engine/core/json.h"
#include "engine/core/text.h"

namespace vt {
namespace {

// Given the full optional type so that rows can store it and EXPECT_EQ can compare it directly
// with a result.
constexpr std::optional<int64_t> none = std::nullopt;

TEST(JsonWhole, EveryKindOfValueUnderEachRuleForReals) {
  struct Row {
    const char* what;
    Json v;
    // One column for each rule. The default takes a real only if it has no fraction and lies
    // within 2^53; truncate drops the fraction towards zero but refuses what int64 cannot hold;
    // clamp also drops it, yet pins huge finite values to 9e18 with their sign.
    std::optional<int64_t> whole, truncate, clamp;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Above 2^53 doubles are two apart, so a real there may already be a rounded neighbour. That is
  // why the default rule refuses 9007199254740994 although it is whole. NaN and infinity are
  // refused under all three rules, clamp included.
  const Row rows[] = {
      {"zero", Json(0), 0, 0, 0},
      {"minus one", Json(-1), -1, -1, -1},
      {"int64 max", Json(INT64_MAX), INT64_MAX, INT64_MAX, INT64_MAX},
      {"int64 min", Json(INT64_MIN), INT64_MIN, INT64_MIN, INT64_MIN},
      // Read as signed this is -1: a count would turn negative.
      {"2^64-1", Json(std::numeric_limits<uint64_t>::max()), none, none, none},
      {"2^63", Json(uint64_t{1} << 63), none, none, none},
      {"whole real", Json(42.0), 42, 42, 42},
      {"minus a half", Json(-0.5), none, 0, 0},
      {"two and a half", Json(2.5), none, 2, 2},
      {"2^53", Json(9007199254740992.0), int64_t{9007199254740992}, int64_t{9007199254740992},
       int64_t{9007199254740992}},
      {"past 2^53", Json(9007199254740994.0), none, int64_t{9007199254740994}, int64_t{9007199254740994}},
      {"1e300", Json(1e300), none, none, int64_t{9000000000000000000}},
      {"-1e300", Json(-1e300), none, none, int64_t{-9000000000000000000}},
      {"NaN", Json(nan), none, none, none},
      {"infinity", Json(std::numeric_limits<double>::infinity()), none, none, none},
      {"text", Json("5"), none, none, none},
      {"true", Json(true), none, none, none},
      {"null", Json(), none, none, none},
      {"array", Json::array({1}), none, none, none},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(json_whole(r.v), r.whole) << r.what;
    EXPECT_EQ(json_whole(r.v, JsonReals::truncate), r.truncate) << r.what;
    EXPECT_EQ(json_whole(r.v, JsonReals::clamp), r.clamp) << r.what;
    // Follows the truncate column, with -7 for refusals: 2.5 gives 2, the text "5" gives -7. No
    // row expects -7 itself, so a fallback cannot pass for a real result.
    EXPECT_EQ(jas_int(r.v, -7), r.truncate.value_or(-7)) << r.what;
  }
  // Parsed text takes the same path as built values.
  EXPECT_EQ(json_whole(json_parse("18446744073709551615")), none);
  // 2^64-1 does not fit in int64, so the field counts as unreadable and the default 3 comes back.
  EXPECT_EQ(jint(json_parse(R"({"n": 18446744073709551615})"), "n", 3), 3);
}

TEST(JsonTruthy, OneMeaningForFlags) {
  struct Row {
    Json v;
    bool truthy;
  };
  // Zero, null and empty text or containers are false. Contents are not interpreted: "no" and an
  // array holding 0 are both true. -0.5 is true as well, so it is not cut to a whole number first.
  const Row rows[] = {{Json(true), true},         {Json(false), false},           {Json(0), false},
                      {Json(0.0), false},         {Json(2), true},                {Json(-0.5), true},
                      {Json(""), false},          {Json("no"), true},             {Json(), false},
                      {Json::array(), false},     {Json::array({0}), true},       {Json::object(), false},
                      {Json{{"a", 1}}, true}};
  for (const Row& r : rows) EXPECT_EQ(json_truthy(r.v), r.truthy) << r.v.dump();
}

TEST(Text, CaseTrimAndCut) {
  // Only ASCII letters change; the two bytes of the accented letter pass through untouched.
  EXPECT_EQ(text_upper("Monke-7 \xc3\xa9"), "MONKE-7 \xc3\xa9");
  EXPECT_EQ(text_lower("EU-West"), "eu-west");
  struct TrimRow {
    const char* in;
    // The set of characters to strip, from the ends only. With " \t" the newline in " a\n" is not
    // in the set, so just the leading space goes.
    const char* spaces;
    const char* out;
  };
  const TrimRow trims[] = {{"  a b \t\r\n", " \t\r\n", "a b"}, {" \t ", " \t\r\n", ""}, {"", " ", ""},
                           {" a\n", " \t", "a\n"},               {"xx", " ", "xx"}};
  for (const TrimRow& r : trims) EXPECT_EQ(text_trim(r.in, r.spaces), r.out) << r.in;
  struct CutRow {
    std::string in;
    // Counts characters, not bytes: a limit of 2 keeps four bytes of the accented text, and a
    // limit of 1 keeps the whole four-byte emoji.
    size_t n;
    std::string out;
  };
  // The literal with the stray byte is written in two pieces because a hex escape would otherwise
  // swallow the "b" that follows.
  const CutRow cuts[] = {
      {"banana", 3, "ban"},
      {"ab", 5, "ab"},
      {"\xc3\xa9\xc3\xa9\xc3\xa9", 2, "\xc3\xa9\xc3\xa9"},    // never splits a character
      {"a\xff" "b\xc3", 5, "ab"},                              // stray and cut-off bytes are left out
      {"\xf0\x9f\x90\x92!", 1, "\xf0\x9f\x90\x92"},
      {"x", 0, ""},
  };
  for (const CutRow& r : cuts) EXPECT_EQ(text_cut(r.in, r.n), r.out) << r.in;
  struct IntRow {
    const char* in;
    std::optional<int64_t> out;
  };
  // The whole text must be one decimal number with at most one sign; blanks, fractions and
  // trailing letters refuse it. One past INT64_MAX is refused too, not wrapped or clamped.
  const IntRow ints[] = {{"7777", 7777},   {"+5", 5},     {"-12", -12},  {"0", 0},
                         {"", none},       {"+", none},   {"-", none},   {"++1", none},
                         {"12abc", none},  {" 1", none},  {"1 ", none},  {"1.5", none},
                         {"9223372036854775807", INT64_MAX}, {"9223372036854775808", none}};
  for (const IntRow& r : ints) EXPECT_EQ(text_int(r.in), r.out) << r.in;
  EXPECT_TRUE(text_valid_utf8("monke \xc3\xa9 \xf0\x9f\x90\x92"));
  // The byte 0xff occurs nowhere in UTF-8. The next two inputs break off early: a lead byte alone,
  // then two bytes of a three-byte character.
  EXPECT_FALSE(text_valid_utf8("a\xff"));
  EXPECT_FALSE(text_valid_utf8("\xc3"));
  EXPECT_FALSE(text_valid_utf8("\xe2\x82"));
}

}  // namespace
}  // namespace vt
