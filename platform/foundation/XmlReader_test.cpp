/*
 * Feeds small in-memory documents to the parser and compares what the handlers were told with
 * expected strings. The handlers are lambdas that append to locals captured by reference, so those
 * strings must outlive the `parse` call. The escaping tests send the output of `xmlEscape` back
 * through `parse`, which checks writer and reader against each other. The last test throws from
 * one handler at a time, then uses the same reader again.
 */
#include "platform/foundation/XmlReader.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace foundation;

TEST(XmlReader, ReportsElementsTextAndDecodedEntitiesInOrder) {
  XmlReader r;
  std::string trace, text;
  r.onStartElement = [&](const std::string& n, const XmlReader::Attributes& a) {
    trace += "<" + n + (a.empty() ? "" : " " + a[0].first + "=" + a[0].second) + ">";
  };
  r.onCharacters = [&](std::string_view t) { text += t; };
  r.onEndElement = [&](const std::string& n) { trace += "</" + n + ">"; };
  ASSERT_TRUE(r.parse(
      "<?xml version=\"1.0\"?><soap:Envelope xmlns:soap=\"x\"><R>{&quot;a&quot;:&lt;1&gt;}&amp;</R>"
      "</soap:Envelope>"));
  // The parser is created without namespace processing, so the prefix stays in the element name
  // and `xmlns:soap` arrives as an ordinary attribute.
  EXPECT_EQ(trace, "<soap:Envelope xmlns:soap=x><R></R></soap:Envelope>");
  EXPECT_EQ(text, "{\"a\":<1>}&");
}

TEST(XmlReader, MalformedDocumentReportsLineAndColumn) {
  XmlReader r;
  Error error;
  EXPECT_FALSE(r.parse("<a>\n  <b>\n</a>", &error));
  // The mismatch shows at `</a>` on the third line, while `b` is still open. Expat points at the
  // name after `</`, zero-based column 2, and `parse` adds one, giving 3.
  EXPECT_EQ(r.errorLine(), 3);
  EXPECT_EQ(r.errorColumn(), 3);
  EXPECT_EQ(error.domain, kXmlErrorDomain);
  EXPECT_NE(error.text.find("line 3"), std::string::npos);
  // The loop in `parse` runs once even for an empty document, and that final call of zero bytes is
  // what reports the missing root element.
  EXPECT_FALSE(r.parse("", &error));
  EXPECT_FALSE(r.parse("<html><body>Server Error", &error));
}

TEST(XmlReader, EscapedTextReadsBackUnchanged) {
  const std::string text = "Tom & Jerry's <\"shop\">";
  EXPECT_EQ(xmlEscape(text), "Tom &amp; Jerry's &lt;\"shop\"&gt;");
  // The apostrophe and the double quotes change only with `quotes` set; `&`, `<` and `>` are
  // escaped in both forms.
  EXPECT_EQ(xmlEscape(text, true), "Tom &amp; Jerry&apos;s &lt;&quot;shop&quot;&gt;");
  XmlReader r;
  std::string back;
  r.onCharacters = [&](std::string_view t) { back += t; };
  ASSERT_TRUE(r.parse("<a>" + xmlEscape(text) + "</a>"));
  EXPECT_EQ(back, text);
}

TEST(XmlReader, TextXmlCannotCarryIsLeftOutOrReplacedAndTheRestReadsBack) {
  struct Case {
    const char* name;
    std::string text;
    std::string readBack;
  };
  // Replacement goes byte by byte: E2 82 lacks its third byte, so E2 fails, then 82 fails as a
  // lead byte, giving two U+FFFD. The three bytes of U+FFFF give three in the same way. The NUL is
  // added as a char because a C string literal would end at it.
  const Case cases[] = {
      {"carriage return", "a\r\nb\rc", "a\r\nb\rc"},
      {"tab and line feed", "a\tb\nc", "a\tb\nc"},
      {"control characters", std::string("a\x01") + '\0' + "b\x1f\x0b\x0c" "c", "abc"},
      {"delete is allowed", "a\x7f" "b", "a\x7f" "b"},
      {"multi-byte text", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"Latin-1 byte", "caf\xE9", "caf\xEF\xBF\xBD"},
      {"truncated sequence", "ab\xE2\x82", "ab\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"U+FFFF", "x\xEF\xBF\xBFy", "x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Element text must read back the same with either setting. The attribute is escaped with
    // quotes both times, since a parser turns a literal tab or line feed in an attribute value
    // into a space.
    for (bool quotes : {false, true}) {
      XmlReader r;
      std::string text, attr;
      r.onStartElement = [&](const std::string&, const XmlReader::Attributes& a) {
        if (!a.empty()) attr = a[0].second;
      };
      r.onCharacters = [&](std::string_view t) { text += t; };
      Error error;
      ASSERT_TRUE(r.parse("<a v=\"" + xmlEscape(c.text, true) + "\">" + xmlEscape(c.text, quotes) + "</a>", &error))
          << error.text;
      EXPECT_EQ(text, c.readBack);
      EXPECT_EQ(attr, c.readBack);
    }
  }
}

// A handler that throws ends the reading there: no exception leaves `parse`, which answers
// false naming the handler and where it stopped, and no event after it is told. The reader
// reads the next document as before.
TEST(XmlReader, AHandlerThatThrowsEndsTheReadingWithAnError) {
  // Each handler adds to the trace before it throws, so the expected trace includes the event that
  // ended the reading.
  const struct {
    const char* handler;
    std::string trace;  // what was told before the reading ended
  } cases[] = {
      {"onStartElement", "<a><b>"},
      {"onCharacters", "<a><b>text"},
      {"onEndElement", "<a><b>text</b>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.handler);
    XmlReader r;
    std::string trace;
    const std::string which = c.handler;
    r.onStartElement = [&](const std::string& n, const XmlReader::Attributes&) {
      trace += "<" + n + ">";
      if (which == "onStartElement" && n == "b") throw std::runtime_error("start");
    };
    r.onCharacters = [&](std::string_view t) {
      trace += t;
      if (which == "onCharacters") throw std::runtime_error("text");
    };
    r.onEndElement = [&](const std::string& n) {
      trace += "</" + n + ">";
      // An int rather than a `std::exception`, so catching only the standard exceptions would not
      // be enough.
      if (which == "onEndElement") throw 7;
    };
    Error error;
    // "tail" and `<c/>` follow all three stopping points, so an event delivered after the stop
    // would lengthen the trace.
    EXPECT_FALSE(r.parse("<a><b>text</b>tail<c/></a>", &error));
    EXPECT_EQ(trace, c.trace);
    EXPECT_EQ(error.domain, kXmlErrorDomain);
    EXPECT_EQ(error.code, XmlReader::kHandlerStopped);
    EXPECT_NE(error.text.find(c.handler), std::string::npos) << error.text;
    EXPECT_EQ(r.errorLine(), 1);

    // An empty handler is skipped, and each `parse` makes its own parser, so nothing of the
    // stopped reading carries over.
    r.onStartElement = nullptr;
    r.onEndElement = nullptr;
    r.onCharacters = [&](std::string_view t) { trace = t; };
    EXPECT_TRUE(r.parse("<x>again</x>", &error));
    EXPECT_EQ(trace, "again");
  }
}
