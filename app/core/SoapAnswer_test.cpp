#include "app/core/SoapAnswer.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace orvo {
namespace {

TEST(SoapFaultText, GivesTheServersWordsOfAFaultOrAnErrorPage) {
  struct Case {
    const char* what;
    std::string answer;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"SOAP 1.1 fault",
       "<?xml version=\"1.0\"?><soap:Envelope xmlns:soap=\"s\"><soap:Body><soap:Fault><faultcode>soap:Server</faultcode>"
       "<faultstring>Server was unable\n   to process request.</faultstring></soap:Fault></soap:Body></soap:Envelope>",
       "Server was unable to process request."},
      {"SOAP 1.2 fault", "<env:Envelope xmlns:env=\"e\"><env:Body><env:Fault><env:Reason><env:Text>Busy</env:Text>"
                         "</env:Reason></env:Fault></env:Body></env:Envelope>",
       "Busy"},
      {"an ordinary result",
       "<soap:Envelope><soap:Body><GetResponse><GetResult>1</GetResult></GetResponse></soap:Body></soap:Envelope>",
       std::nullopt},
      {"an HTML page: tags, script and style dropped, entities decoded",
       "<!DOCTYPE html>\n<HTML><HEAD><TITLE>Error</TITLE><style>p{}</style></HEAD><BODY>\n<h1>Service&nbsp;Unavailable</h1>"
       "<SCRIPT>var a = '<b>';</SCRIPT><p>Try   again &amp; later</p></BODY><p>not body</p></HTML>",
       "Service Unavailable Try again & later"},
      {"an HTML page without body text gives its title",
       "<html><head><title> 502  Bad Gateway </title></head><body> <br/> </body></html>", "502 Bad Gateway"},
      {"an HTML page without words", "<html><body></body></html>", std::nullopt},
      {"plain text", "Internal error", std::nullopt},
      {"nothing", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(soapFaultText(c.answer), c.text);
  }
  // Long texts are cut at the limit.
  const std::string words(3000, 'w');
  auto cut = soapFaultText("<html><body><p>" + words + "</p></body></html>");
  ASSERT_TRUE(cut);
  EXPECT_EQ(*cut, words.substr(0, kFaultTextLimit));
}

// A 50 MB error page: its text is cut at the limit while the page is read, so nothing past
// the first words is read (let alone lowered or copied). The page's tail lies in memory that
// cannot be read: a reader that copies or lowers the whole page dies on it.
TEST(SoapFaultText, AHugeErrorPageIsReadOnlyAsFarAsItsText) {
  EXPECT_EXIT(
      {
        constexpr size_t kPage = 50u << 20;
        const size_t pageSize = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t head = 16 * pageSize;
        void* memory = mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) _exit(3);
        char* page = static_cast<char*>(memory);
        std::memset(page, 'x', head);
        const std::string start = "<!DOCTYPE html><html><head><title>Error</title></head><body><h1>Server Error</h1><p>";
        std::memcpy(page, start.data(), start.size());
        if (mprotect(page + head, kPage - head, PROT_NONE) != 0) _exit(3);
        const auto text = soapFaultText(std::string_view(page, kPage));
        const bool right = text && text->size() == kFaultTextLimit && text->rfind("Server Error xxx", 0) == 0;
        _exit(right ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orvo
