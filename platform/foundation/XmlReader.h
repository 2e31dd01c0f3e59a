#pragma once
// An event-driven XML reader (expat): start element, characters and end element callbacks
// in document order. Character data may arrive in several pieces for one text node.
// Entities and character references are already decoded. Malformed documents stop the
// reading with an error that names the line and column.
//
// The handlers are the caller's code, assigned as functions (`reader.onStartElement =
// [&](const std::string& name, const XmlReader::Attributes& a) { ... };`) and called only
// behind the door (CallerDoor.h): a handler that throws ends the reading there, logged by the
// exception's type, and `parse` answers false with `kHandlerStopped`. A handler may let go of
// the reader (its owner's last hold of it) from inside its call: the reading ends there, and
// `parse` answers false with `kHandlerStopped` without touching the reader again.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/CallerDoor.h"
#include "platform/foundation/Error.h"

namespace foundation {

class XmlReader {
 public:
  using Attributes = std::vector<std::pair<std::string, std::string>>;

  CallerBlock<void(const std::string& name, const Attributes& attributes)> onStartElement;
  CallerBlock<void(std::string_view text)> onCharacters;
  CallerBlock<void(const std::string& name)> onEndElement;

  // The error code of a reading a handler ended (it threw, or let go of the reader).
  static constexpr int kHandlerStopped = 512;

  // Reads a whole document. Returns false with `error` filled (domain kXmlErrorDomain, the
  // reader's code, "<message> at line L, column C") on malformed input, and (code
  // `kHandlerStopped`, naming the handler) when a handler ended the reading.
  bool parse(std::string_view document, Error* error = nullptr);

  int errorLine() const { return errorLine_; }
  int errorColumn() const { return errorColumn_; }

 private:
  struct Reading;
  // Tell the handlers of one event of `reading`; after each call nothing of the reader is
  // touched unless its life says it is still there.
  void startElement(Reading& reading, const char* name, const char** attributes);
  void characters(Reading& reading, std::string_view text);
  void endElement(Reading& reading, const char* name);

  int errorLine_ = 0;
  int errorColumn_ = 0;
  CallerLife life_;  // asked after each handler's call
};

// Escapes text for an XML 1.0 document: &, < and > always; quotes, tab and line feed too
// when `quotes` is set (for attribute values). A carriage return becomes "&#13;" so that it
// is read back as itself. What XML 1.0 cannot carry at all is not written: control
// characters other than tab, line feed and carriage return are left out, and bytes that are
// not well-formed UTF-8 (or U+FFFE, U+FFFF, surrogates) become U+FFFD.
std::string xmlEscape(std::string_view text, bool quotes = false);

}  // namespace foundation
