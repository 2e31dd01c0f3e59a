#include "app/core/SoapAnswer.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <utility>

namespace orvo {

// Only the path's elements matter, so the answer is read with pugixml (in one pass, without
// building the element model; several times faster than the event reader on large
// answers). What it finds is what the element model (APDocument) gives for the same
// well-formed text: the first child of each name in document order, and the result
// element's own text (its text and CDATA pieces, not its children's), white space
// included. A malformed answer gives what was read before the fault, or nothing.
std::optional<std::string> soapResultText(std::string_view answer, std::string_view funcName,
                                          SoapAnswerFailure* failure) {
  const std::string responseName = std::string(funcName) + "Response";
  const std::string resultName = std::string(funcName) + "Result";
  static const std::string envelopeName = "soap:Envelope";
  static const std::string bodyName = "soap:Body";

  pugi::xml_document doc;
  // Plain elements and text: entities and character references decoded, line ends
  // normalised, white-space-only text kept; no DOCTYPE, comments or processing
  // instructions in the tree. Read in place in one copy of the answer, which then becomes
  // the text: no second copy of a large answer.
  const unsigned options = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol |
                           pugi::parse_ws_pcdata | pugi::parse_wconv_attribute;
  // The NUL byte after the answer is the parser's own end mark, as in the copy it would make
  // (without it the last character of the answer would be given up for one).
  std::string buffer;
  buffer.reserve(answer.size() + 1);
  buffer.append(answer).push_back('\0');
  doc.load_buffer_inplace(buffer.data(), buffer.size(), options, pugi::encoding_utf8);

  pugi::xml_node root = doc.first_child();
  while (root && root.type() != pugi::node_element) root = root.next_sibling();
  if (!root || envelopeName != root.name()) return std::nullopt;
  pugi::xml_node at = root;
  for (const std::string* step : {&bodyName, &responseName, &resultName}) {
    pugi::xml_node next = at.child(step->c_str());
    if (!next) {
      if (failure) {
        failure->failed = true;
        failure->name = "NSRangeException";
        failure->reason = "element " + *step + " not found in " + at.name();
      }
      return std::nullopt;
    }
    at = next;
  }
  // The pieces lie in the buffer in order, each decoded where it was written: moved to the
  // front one after the other, they never overwrite a piece still to come.
  bool found = false;
  size_t length = 0;
  for (pugi::xml_node piece = at.first_child(); piece; piece = piece.next_sibling()) {
    if (piece.type() != pugi::node_pcdata && piece.type() != pugi::node_cdata) continue;
    found = true;
    const char* text = piece.value();
    const size_t n = std::strlen(text);
    std::memmove(buffer.data() + length, text, n);
    length += n;
  }
  if (!found) return std::nullopt;
  buffer.resize(length);
  // A small text in a large answer does not keep the answer's memory.
  if (length < buffer.capacity() / 2) buffer.shrink_to_fit();
  return buffer;
}

namespace {

// The local part of an element name ("soap:Fault" -> "Fault").
std::string_view localName(const char* name) {
  std::string_view n(name);
  const size_t colon = n.rfind(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

pugi::xml_node childNamed(pugi::xml_node parent, std::string_view local) {
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && localName(c.name()) == local) return c;
  return {};
}

// Collects text with white space runs collapsed into one space, trimmed, up to the limit;
// `full()` says when the caller can stop reading.
class TidyText {
 public:
  void add(char c) {
    if (full()) return;
    if (std::isspace(static_cast<unsigned char>(c))) {
      space_ = !out_.empty();
      return;
    }
    if (space_) {
      // No room for the space and a character after it: the text ends with the last word.
      if (out_.size() + 2 > kFaultTextLimit) {
        full_ = true;
        return;
      }
      out_ += ' ';
    }
    space_ = false;
    out_ += c;
  }
  void add(std::string_view text) {
    for (char c : text) {
      if (full()) return;
      add(c);
    }
  }
  bool full() const { return full_ || out_.size() >= kFaultTextLimit; }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
  bool space_ = false;
  bool full_ = false;
};

std::string tidy(std::string_view text) {
  TidyText out;
  out.add(text);
  return out.take();
}

char lowerChar(char c) { return char(std::tolower(static_cast<unsigned char>(c))); }

// Whether `text` at `at` starts with `lowered` (given in lower case), letters in any case.
bool startsWithNoCase(std::string_view text, size_t at, std::string_view lowered) {
  if (at > text.size() || text.size() - at < lowered.size()) return false;
  for (size_t i = 0; i < lowered.size(); ++i)
    if (lowerChar(text[at + i]) != lowered[i]) return false;
  return true;
}

// The first place of `lowered` (given in lower case) in `text` from `from`, letters in any
// case; npos when there is none. Reads the page where it lies: nothing is copied.
size_t findNoCase(std::string_view text, std::string_view lowered, size_t from = 0) {
  if (from > text.size()) return std::string_view::npos;
  auto it = std::search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), lowered.begin(), lowered.end(),
                        [](char a, char b) { return lowerChar(a) == b; });
  return it == text.end() ? std::string_view::npos : static_cast<size_t>(it - text.begin());
}

// The few entities an error page uses in its text.
constexpr std::pair<std::string_view, std::string_view> kEntities[] = {
    {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&nbsp;", " "}};

// Adds the visible text of the markup from `from` to `out`: tags dropped (each counts as a
// space), scripts and styles skipped, entities decoded. Stops at `close` (an end tag, in
// lower case), at the end of the page or once `out` is full, so a large page is read only
// as far as its first words.
void addVisibleText(std::string_view page, size_t from, std::string_view close, TidyText& out) {
  bool inTag = false;
  for (size_t i = from; i < page.size() && !out.full(); ++i) {
    const char c = page[i];
    if (inTag) {
      if (c == '>') inTag = false;
      continue;
    }
    if (c == '<') {
      if (startsWithNoCase(page, i, close)) return;
      for (std::string_view skip : {std::string_view("<script"), std::string_view("<style")}) {
        if (startsWithNoCase(page, i, skip)) {
          const std::string end = "</" + std::string(skip.substr(1));
          const size_t at = findNoCase(page, end, i);
          i = at == std::string_view::npos ? page.size() : at;
          break;
        }
      }
      inTag = true;
      out.add(' ');
      continue;
    }
    if (c == '&') {
      bool decoded = false;
      for (const auto& [from, to] : kEntities)
        if (page.substr(i, from.size()) == from) {
          out.add(to);
          i += from.size() - 1;
          decoded = true;
          break;
        }
      if (decoded) continue;
    }
    out.add(c);
  }
}

// The visible text of an HTML page: tags, scripts and styles dropped. The page is read
// where it lies and only as far as the text needs: an error page of many megabytes costs
// no copy of it.
std::optional<std::string> htmlText(std::string_view page) {
  if (findNoCase(page, "<html") == std::string_view::npos && findNoCase(page, "<!doctype html") == std::string_view::npos)
    return std::nullopt;
  // The text of the element `open` ... `close`: from after its start tag's '>'.
  auto textOf = [&](std::string_view open, std::string_view close) {
    TidyText out;
    const size_t a = findNoCase(page, open);
    if (a == std::string_view::npos) return std::string();
    const size_t start = page.find('>', a);
    if (start == std::string_view::npos) return std::string();
    addVisibleText(page, start + 1, close, out);
    return out.take();
  };
  std::string words = textOf("<body", "</body");
  if (words.empty()) words = textOf("<title", "</title");
  if (words.empty()) return std::nullopt;
  return words;
}

// The local name of the document's first element, read without parsing the document: an
// answer whose root is no envelope (an error page) is not handed to the XML parser, which
// would copy it whole first.
std::string_view rootLocalName(std::string_view answer) {
  size_t i = 0;
  while (i < answer.size()) {
    while (i < answer.size() && std::isspace(static_cast<unsigned char>(answer[i]))) ++i;
    if (answer.substr(i, 3) == "\xEF\xBB\xBF") {  // byte order mark
      i += 3;
      continue;
    }
    if (i >= answer.size() || answer[i] != '<') return {};
    std::string_view end;
    if (answer.substr(i, 2) == "<?") end = "?>";
    else if (answer.substr(i, 4) == "<!--") end = "-->";
    else if (answer.substr(i, 2) == "<!") end = ">";
    if (end.empty()) {
      size_t n = i + 1;
      while (n < answer.size() && !std::isspace(static_cast<unsigned char>(answer[n])) && answer[n] != '>' &&
             answer[n] != '/')
        ++n;
      std::string_view name = answer.substr(i + 1, n - i - 1);
      const size_t colon = name.rfind(':');
      return colon == std::string_view::npos ? name : name.substr(colon + 1);
    }
    const size_t at = answer.find(end, i + 2);
    if (at == std::string_view::npos) return {};
    i = at + end.size();
  }
  return {};
}

}  // namespace

std::optional<std::string> soapFaultText(std::string_view answer) {
  pugi::xml_document doc;
  const unsigned options = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol;
  if (rootLocalName(answer) == "Envelope" && doc.load_buffer(answer.data(), answer.size(), options, pugi::encoding_utf8)) {
    pugi::xml_node root = doc.document_element();
    if (root && localName(root.name()) == "Envelope") {
      pugi::xml_node fault = childNamed(childNamed(root, "Body"), "Fault");
      if (!fault) return std::nullopt;
      std::string text = childNamed(fault, "faultstring").text().get();
      if (text.empty()) text = childNamed(childNamed(fault, "Reason"), "Text").text().get();
      if (text.empty()) text = childNamed(fault, "faultcode").text().get();
      text = tidy(text);
      if (text.empty()) text = "SOAP Fault";
      return text;
    }
  }
  return htmlText(answer);
}

}  // namespace orvo
