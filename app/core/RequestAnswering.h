#pragma once
// How the answers of an operation reach a screen that sends the operation again before the
// first request has ended, declared once for every operation the screens send;
// `sendScreenRequest` asks it for each request.
//
//  - `Answering::Newest`: a newer request replaces the older one (a search typed again, a
//    list or a look-up asked for again): only the newest request's answer or failure reaches
//    the screen, an older one's is dropped whenever it ends, so an older answer never
//    replaces what the newer one showed.
//  - `Answering::EachInTurn`: every request stands on its own (a scan whose answer adds units,
//    a save, a command the server carries out): each answer and each failure reaches the
//    screen once, in the order they end. Dropping one would lose a scan or hide what the
//    server did.
//
// An operation without a declared rule is not sent: `sendScreenRequest` reports
// `UndeclaredOperation` as the request method's exception, so that no operation goes out
// before its rule is written here. Pure data; any thread.

#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace orvo {

enum class Answering {
  Newest,      // a newer request of the screen replaces an older one
  EachInTurn,  // every request of the screen is answered
};

struct OperationAnswering {
  std::string_view operation;
  Answering answering;
};

// A screen sent an operation whose answering is not declared.
class UndeclaredOperation : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// Every operation the screens send, with its rule.
const std::vector<OperationAnswering>& answeringTable();

// The rule of `operation`; nothing when it is not declared.
std::optional<Answering> answeringOf(std::string_view operation);

}  // namespace orvo
