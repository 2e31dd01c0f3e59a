/*
 * Builds a request as one string, appended front to back: a fixed head, the operation's element
 * with the namespace, the parameters in the order given, then the closing tags. Only values pass
 * through the escaping; operation and parameter names go in as they are, so callers must give
 * valid element names.
 */
#include "app/core/SoapEnvelope.h"

#include <atomic>
#include <cstdio>

#include "platform/foundation/MainQueue.h"
#include "platform/foundation/XmlReader.h"

namespace orvo {

namespace {
std::atomic<std::size_t> gLargeOnMain{0};
}  // namespace

std::size_t largeEnvelopesMadeOnMainThread() { return gLargeOnMain.load(); }

SoapParam SoapParam::rate(std::string n, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%f", v);
  return {std::move(n), std::string(buf)};
}

std::string xmlEscapeText(std::string_view text) { return foundation::xmlEscape(text); }

std::string soapEnvelope(std::string_view operation, const std::vector<SoapParam>& params,
                         bool lineFeedAfterEachChild) {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<soap:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
      "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">\n"
      "<soap:Body>\n";
  s += '<';
  s += operation;
  s += " xmlns=\"";
  s += kServiceNamespace;
  s += "\">\n";
  for (const auto& p : params) {
    s += '<' + p.name + '>';
    s += xmlEscapeText(p.value);
    s += "</" + p.name + '>';
    if (lineFeedAfterEachChild) s += '\n';
  }
  // Ends the row of parameters with one line feed. Without parameters the feed after the opening
  // tag already stands there, and a second would leave a blank line.
  if (!params.empty() && !lineFeedAfterEachChild) s += '\n';
  s += "</";
  s += operation;
  s += ">\n</soap:Body>\n</soap:Envelope>\n";
  // Measures the finished text, tags and escapes included.
  if (s.size() >= kLargeEnvelopeSize && foundation::MainQueue::isMainThread()) ++gLargeOnMain;
  return s;
}

}  // namespace orvo
