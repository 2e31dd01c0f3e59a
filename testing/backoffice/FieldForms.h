#pragma once
// What the back office accepts as the value of each field it is sent: the form of every
// code, id, price level, discount rate, date, phone number and file name a request carries,
// also inside the JSON texts that some fields hold (order items, the head of a new order).
// The server records every field that has not its key's form, so a test can show that no
// wrong value from an earlier answer was ever sent back. Written apart from the
// application's own checks, from what the back office stores. Pure functions; any thread.

#include <string>
#include <utility>
#include <vector>

namespace backoffice {

// The problems of one request's fields ("customerCode: ..."), none when every field has the
// form of its key. Fields the server keeps as free text (names, memos, e-mail bodies) are
// only held to carry no "(null)", "inf" or "nan".
std::vector<std::string> fieldViolations(const std::vector<std::pair<std::string, std::string>>& params);

}  // namespace backoffice
