/*
 * Pins the exact results of the foundation helpers for values, JSON, hex, UUIDs and dates. Most
 * checks run over small tables of input and expected output, with the current input traced so that
 * a failure names its row. The tests share no state and can run in any order. The edges matter
 * most here: numbers that clamp, nesting at and just past the depth limit, and dates at the ends
 * of the four-digit years and of the nanosecond clock.
 */
#include "platform/foundation/Values.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/foundation/Bytes.h"
#include "platform/foundation/DateFormat.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Uuid.h"

using namespace foundation;
using nlohmann::json;

// The three conversions read the same text differently: "1e3" is 1 as an integer, which stops at
// the e, but 1000 as a double, and "YES" is 0 as a number but true. In the last row the int clamps
// to its maximum while the double keeps the value.
TEST(Values, TextConversionsFollowThePlatform) {
  struct Case {
    const char* text;
    int i;
    double d;
    bool b;
  } cases[] = {
      {"12", 12, 12, true},          {"  -7abc", -7, -7, true},   {"3.75", 3, 3.75, true},
      {"", 0, 0, false},             {"abc", 0, 0, false},        {"YES", 0, 0, true},
      {"no", 0, 0, false},           {"true", 0, 0, true},        {"0", 0, 0, false},
      {"007", 7, 7, true},           {"1e3", 1, 1000, true},      {"99999999999", 2147483647, 99999999999.0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(intValue(std::string_view(c.text)), c.i);
    EXPECT_DOUBLE_EQ(doubleValue(std::string_view(c.text)), c.d);
    EXPECT_EQ(boolValue(std::string_view(c.text)), c.b);
  }
}

TEST(Values, TextFormOfRecordValues) {
  json record = {{"Qty", 3}, {"Price", 12.5}, {"Rate", 0.1}, {"Whole", 4.0}, {"Name", "Tee"}, {"On", true}};
  EXPECT_EQ(textForKey(record, "Qty"), "3");
  EXPECT_EQ(textForKey(record, "Price"), "12.5");
  EXPECT_EQ(textForKey(record, "Rate"), "0.1");
  EXPECT_EQ(textForKey(record, "Whole"), "4");
  EXPECT_EQ(textForKey(record, "Name"), "Tee");
  EXPECT_EQ(textForKey(record, "On"), "1");
  EXPECT_EQ(textForKey(record, "Missing"), "(null)");
  // A lookup in something that is not an object reads as an absent member.
  EXPECT_EQ(textForKey(json::array(), "Qty"), "(null)");
  EXPECT_EQ(intValue(record["Price"]), 12);
  EXPECT_EQ(intValue(json("42")), 42);
  EXPECT_DOUBLE_EQ(doubleValue(json("2.5")), 2.5);
  EXPECT_FALSE(boolValue(json()));
}

// Lists and records are written out up to the depth a reader lets in; one built deeper by
// hand is not walked at all.
TEST(Values, TextFormOfNestedValuesIsBounded) {
  // Wraps a text in `depth` arrays, so nested(2) is [["x"]]. Moving the inner value avoids copying
  // the whole nest on every round.
  auto nested = [](size_t depth) {
    json v = "x";
    for (size_t i = 0; i < depth; ++i) v = json::array({std::move(v)});
    return v;
  };
  EXPECT_EQ(textValue(json{{"a", json::array({1, "b"})}}), R"({"a":[1,"b"]})");
  EXPECT_EQ(textValue(nested(kMaxJsonDepth)), std::string(kMaxJsonDepth, '[') + "\"x\"" + std::string(kMaxJsonDepth, ']'));
  EXPECT_EQ(textValue(nested(kMaxJsonDepth + 1)), "(nested too deep)");
  EXPECT_EQ(textValue(nested(150000)), "(nested too deep)");

  struct Case {
    json value;
    size_t depth;
  };
  // Depth counts containers on the longest path: a plain number is 0 and an empty array 1. The
  // mixed case is object, array, object, array, hence 4; its shallow member "c" adds nothing.
  const Case cases[] = {{json(1), 0}, {json::array(), 1}, {json::object(), 1},
                        {json{{"a", json::array({1, json{{"b", json::array()}}})}, {"c", 2}}, 4},
                        {nested(1000), 1000}};
  for (const auto& c : cases) EXPECT_EQ(jsonValueDepth(c.value), c.depth) << c.depth;
  // With a limit the count stops one past it, which is enough for textValue to tell that a value
  // is too deep.
  EXPECT_EQ(jsonValueDepth(nested(1000), 10), 11u);
}

TEST(Json, MalformedTextGivesAnErrorNotAnException) {
  Error error;
  EXPECT_FALSE(parseJson("{\"Response\": ", &error));
  EXPECT_EQ(error.domain, kJsonErrorDomain);
  // The ordered parser keeps members as they were written, b before a.
  auto ordered = parseOrderedJson("{\"b\":1,\"a\":2}");
  ASSERT_TRUE(ordered);
  EXPECT_EQ(compactJson(*ordered), "{\"b\":1,\"a\":2}");
  EXPECT_EQ(prettyJson(json{{"a", 1}}), "{\n  \"a\": 1\n}");
}

TEST(Bytes, HexRoundTripAndRejectsMalformedText) {
  EXPECT_EQ(toHex(Bytes{0x00, 0xAB, 0x7F}), "00AB7F");
  EXPECT_EQ(toHex(Bytes{0x01, 0x02}, " "), "01 02");
  EXPECT_EQ(fromHex("00ab 7F"), (Bytes{0x00, 0xAB, 0x7F}));
  // Refused are an odd number of digits, letters outside hex, and a blank that splits a pair; the
  // blank accepted above stands between whole bytes.
  EXPECT_FALSE(fromHex("ABC"));
  EXPECT_FALSE(fromHex("GG"));
  EXPECT_FALSE(fromHex("A B"));
}

TEST(Uuid, VersionFourInUpperCase) {
  std::string u = uuidString();
  ASSERT_EQ(u.size(), 36u);
  // Index 14 follows two groups and two dashes (8 + 1 + 4 + 1), so it is the version digit.
  EXPECT_EQ(u[14], '4');
  EXPECT_NE(u, uuidString());
  for (char c : u) EXPECT_TRUE(c == '-' || isdigit(c) || (c >= 'A' && c <= 'F'));
}

TEST(DateFormat, FormatsAndParsesPlatformPatterns) {
  // 2026-03-05 14:07:09.045 UTC, a Thursday.
  auto t = std::chrono::system_clock::from_time_t(1772719629) + std::chrono::milliseconds(45);
  struct Case {
    const char* pattern;
    const char* text;
  } cases[] = {
      {"MM/dd/yyyy", "03/05/2026"},
      {"yyyy-MM-dd'T'HH:mm:ss.SSS", "2026-03-05T14:07:09.045"},
      {"M/d/yy h:mm a", "3/5/26 2:07 PM"},
      {"EEE, dd MMM yyyy", "Thu, 05 Mar 2026"},
      {"MMMM d", "March 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(formatDate(t, c.pattern, true), c.text);
  }
  EXPECT_EQ(parseDate("2026-03-05T14:07:09.045", "yyyy-MM-dd'T'HH:mm:ss.SSS", true), t);
  EXPECT_EQ(parseIsoDate(isoDate(t)), t);
  // 16:07:09 at +02:00 is 14:07:09 UTC, the same moment as `t` without its 45 milliseconds.
  EXPECT_EQ(parseIsoDate("2026-03-05T16:07:09+02:00"), t - std::chrono::milliseconds(45));
  // An impossible day or month is refused rather than rolled over into the next one, and text left
  // after the pattern fails the whole parse.
  EXPECT_FALSE(parseDate("02/30/2026", "MM/dd/yyyy", true));
  EXPECT_FALSE(parseDate("13/01/2026", "MM/dd/yyyy", true));
  EXPECT_FALSE(parseDate("03/05/2026 extra", "MM/dd/yyyy", true));
}

TEST(DateFormat, EveryDateOfFourDigitYearsReadsAndFormatsBack) {
  // Days from 1970-01-01 (proleptic Gregorian calendar), counted independently. 12/31/9999 is
  // a server's "no date"; 2262-04-11 and 1677-09-22 are the last and first whole days a
  // nanosecond clock holds, the day after and before them the first it does not.
  struct Case {
    const char* text;
    long days;
  };
  const Case cases[] = {
      {"12/31/9999", 2932896}, {"01/01/0001", -719162}, {"04/11/2262", 106751}, {"04/12/2262", 106752},
      {"09/22/1677", -106751}, {"09/21/1677", -106752}, {"02/29/2000", 11016},  {"02/29/0004", -718008},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto d = parseDate(c.text, "MM/dd/yyyy", true);
    ASSERT_TRUE(d);
    // 2932896 days would be about 2.5e20 nanoseconds, far beyond 64 bits, so the parsed time
    // cannot be a 64-bit nanosecond count.
    EXPECT_EQ(d->time_since_epoch(), std::chrono::hours(24) * c.days);
    EXPECT_EQ(formatDate(*d, "MM/dd/yyyy", true), c.text);
    EXPECT_EQ(parseIsoDate(isoDate(*d)), d);
    // In local time too (the zone moves the moment by hours, never the day shown).
    const auto local = parseDate(c.text, "MM/dd/yyyy");
    ASSERT_TRUE(local);
    EXPECT_EQ(formatDate(*local, "MM/dd/yyyy"), c.text);
  }
  // One day on from midnight and one millisecond back is the last moment of year 9999 that this
  // text form can show.
  EXPECT_EQ(isoDate(*parseDate("12/31/9999", "MM/dd/yyyy", true) + std::chrono::hours(24) - std::chrono::milliseconds(1)),
            "9999-12-31T23:59:59.999Z");
  EXPECT_EQ(formatDate(*parseIsoDate("9999-12-31T23:59:59.999Z"), "EEEE", true), "Friday");
  // The weekday must also hold for negative day counts; this date is day -719162.
  EXPECT_EQ(formatDate(*parseIsoDate("0001-01-01T00:00:00Z"), "EEEE", true), "Monday");
  // February 29 only in leap years: every fourth, not a century's unless it divides by 400.
  for (const char* text : {"02/29/1900", "02/29/2100", "02/29/2023", "02/30/2000", "02/29/9999"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parseDate(text, "MM/dd/yyyy", true));
  }
  // The clock's nanosecond time takes only what it holds.
  EXPECT_FALSE(toWallTime(parseDate("12/31/9999", "MM/dd/yyyy", true)));
  // 106752 days are 9.2233728e18 nanoseconds, just over the 9.2233720e18 a signed 64-bit count
  // holds; 106751 days are 9.2232864e18 and fit.
  EXPECT_FALSE(toWallTime(parseDate("04/12/2262", "MM/dd/yyyy", true)));
  EXPECT_FALSE(toWallTime(parseDate("09/21/1677", "MM/dd/yyyy", true)));
  EXPECT_EQ(toWallTime(parseDate("04/11/2262", "MM/dd/yyyy", true))->time_since_epoch(), std::chrono::hours(24) * 106751);
  EXPECT_EQ(toWallTime(parseDate("09/22/1677", "MM/dd/yyyy", true))->time_since_epoch(), std::chrono::hours(-24) * 106751);
  // An offset that carries a moment out of the years 0000 to 9999 leaves it unread; one that
  // keeps it inside reads.
  EXPECT_FALSE(parseIsoDate("9999-12-31T23:00:00-05:00"));
  // 01:00 at +02:00 is 23:00 UTC on the day before, which falls ahead of year 0000.
  EXPECT_FALSE(parseIsoDate("0000-01-01T01:00:00+02:00"));
  EXPECT_EQ(parseIsoDate("9999-12-31T23:00:00+05:00"), parseIsoDate("9999-12-31T18:00:00Z"));
  // The same shift from the first day of year 0001 lands in year 0000, which is still inside the
  // range.
  EXPECT_EQ(parseIsoDate("0001-01-01T01:00:00+02:00"), parseIsoDate("0000-12-31T23:00:00Z"));
}
