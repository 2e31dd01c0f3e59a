#include "platform/foundation/XmlReader.h"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <string>

namespace foundation {

// One reading: its parser, and what ended it early. It lives on `parse`'s stack, so the
// parser's callbacks look here first and touch the reader only while the reading goes on.
struct XmlReader::Reading {
  XmlReader* reader;
  XML_Parser parser;
  const char* stoppedBy = nullptr;  // the handler that ended the reading

  void stop(const char* handler) {
    stoppedBy = handler;
    XML_StopParser(parser, XML_FALSE);
  }

  // The parser's callbacks. A stopped parser may still deliver an event it holds (the end of
  // an empty element whose start stopped it): it goes nowhere.
  static void onStart(void* data, const XML_Char* name, const XML_Char** atts) {
    auto* r = static_cast<Reading*>(data);
    if (!r->stoppedBy) r->reader->startElement(*r, name, atts);
  }
  static void onEnd(void* data, const XML_Char* name) {
    auto* r = static_cast<Reading*>(data);
    if (!r->stoppedBy) r->reader->endElement(*r, name);
  }
  static void onText(void* data, const XML_Char* s, int len) {
    auto* r = static_cast<Reading*>(data);
    if (!r->stoppedBy) r->reader->characters(*r, std::string_view(s, size_t(len)));
  }
};

void XmlReader::startElement(Reading& reading, const char* name, const char** atts) {
  if (!onStartElement) return;
  Attributes attributes;
  for (int i = 0; atts && atts[i]; i += 2) attributes.emplace_back(atts[i], atts[i + 1]);
  const std::string element(name);
  const auto here = life_.watch();
  const CallOutcome told = onStartElement.call({"XmlReader", "onStartElement"}, element, attributes);
  if (!here) return reading.stop("onStartElement");
  if (told == CallOutcome::kThrew) reading.stop("onStartElement");
}

void XmlReader::characters(Reading& reading, std::string_view text) {
  if (!onCharacters) return;
  const auto here = life_.watch();
  const CallOutcome told = onCharacters.call({"XmlReader", "onCharacters"}, text);
  if (!here) return reading.stop("onCharacters");
  if (told == CallOutcome::kThrew) reading.stop("onCharacters");
}

void XmlReader::endElement(Reading& reading, const char* name) {
  if (!onEndElement) return;
  const std::string element(name);
  const auto here = life_.watch();
  const CallOutcome told = onEndElement.call({"XmlReader", "onEndElement"}, element);
  if (!here) return reading.stop("onEndElement");
  if (told == CallOutcome::kThrew) reading.stop("onEndElement");
}

namespace {

// The length of the well-formed UTF-8 sequence at `p` that XML 1.0 allows, or 0.
size_t xmlCharLength(const unsigned char* p, size_t left) {
  const unsigned c = p[0];
  auto cont = [&](size_t i) { return i < left && (p[i] & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    const unsigned cp = ((c & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    const unsigned cp = ((c & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
    return cp >= 0x10000 && cp <= 0x10FFFF ? 4 : 0;
  }
  return 0;
}

}  // namespace

std::string xmlEscape(std::string_view text, bool quotes) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '\'': out += quotes ? "&apos;" : "'"; break;
        case '"': out += quotes ? "&quot;" : "\""; break;
        // A literal carriage return would be read back as a line feed.
        case '\r': out += "&#13;"; break;
        case '\t': out += quotes ? "&#9;" : "\t"; break;
        case '\n': out += quotes ? "&#10;" : "\n"; break;
        default:
          // Other control characters cannot be carried by XML 1.0 at all, not even as
          // character references: they are left out rather than breaking the document.
          if (c >= 0x20) out += char(c);
      }
      ++i;
      continue;
    }
    if (size_t len = xmlCharLength(p + i, n - i)) {
      out.append(text.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";  // a byte that is not UTF-8 becomes U+FFFD
      ++i;
    }
  }
  return out;
}

bool XmlReader::parse(std::string_view document, Error* error) {
  errorLine_ = errorColumn_ = 0;
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (!parser) return fail(error, Error(kXmlErrorDomain, 1, "Out of memory"));
  // A handler may let go of the reader: from the handlers' hand-over on, nothing of it is
  // touched unless it is still there.
  const auto here = life_.watch();
  Reading reading{this, parser};
  XML_SetUserData(parser, &reading);
  XML_SetElementHandler(parser, &Reading::onStart, &Reading::onEnd);
  XML_SetCharacterDataHandler(parser, &Reading::onText);

  constexpr size_t kPiece = size_t(INT_MAX / 2);
  bool ok = true;
  size_t offset = 0;
  do {
    size_t chunk = std::min(document.size() - offset, kPiece);
    bool last = offset + chunk == document.size();
    if (XML_Parse(parser, document.data() + offset, int(chunk), last) == XML_STATUS_ERROR) {
      ok = false;
      break;
    }
    offset += chunk;
  } while (offset < document.size());

  const int line = int(XML_GetCurrentLineNumber(parser));
  const int column = int(XML_GetCurrentColumnNumber(parser)) + 1;
  const XML_Error code = XML_GetErrorCode(parser);
  XML_ParserFree(parser);
  if (!here)
    return fail(error, Error(kXmlErrorDomain, kHandlerStopped,
                             std::string("Reading stopped: a handler (") +
                                 (reading.stoppedBy ? reading.stoppedBy : "?") + ") let go of the reader"));
  if (ok) return true;
  errorLine_ = line;
  errorColumn_ = column;
  if (reading.stoppedBy)
    return fail(error, Error(kXmlErrorDomain, kHandlerStopped,
                             std::string("Reading stopped: its ") + reading.stoppedBy + " handler failed at line " +
                                 std::to_string(line) + ", column " + std::to_string(column)));
  return fail(error, Error(kXmlErrorDomain, int(code),
                           std::string(XML_ErrorString(code)) + " at line " + std::to_string(line) +
                               ", column " + std::to_string(column)));
}

}  // namespace foundation
