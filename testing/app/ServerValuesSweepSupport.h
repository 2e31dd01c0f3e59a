#pragma once
// The sweep of server values: every key that an answer method reads, fed through the back
// office and the screens in every wrong shape a server can give it (a word, a Boolean, a
// list, an object, a blank, a line break, a 1 MB text, a huge number, "1e400", a value nested
// 100,000 deep, missing), one operation's road at a time. For each: the application does not
// crash, the user sees a message for a value that has not its key's form, nothing wrong ever
// reaches the back office in a later request (the fixture checks every field it receives),
// no alert is left that cannot be answered, no answer method reads a key the table does
// not declare, and the road still goes on once the server answers as it should. Then every free
// text the table declares (a text, a line, a size's name) comes longer than any line of a screen
// holds, and each label of the screen that shows it and cuts it reads it whole. `Sweep` works
// over any of the screen fixtures that have `app`, `server`, `h` and `waitForRequests()`.
// Header-only; test code (uses Google Test).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/AnswerForms.h"
#include "platform/ui/Label.h"
#include "platform/ui/harness/TextFit.h"
#include "testing/backoffice/BackOfficeServer.h"

namespace orvo::test_support::server_values_sweep {

using nlohmann::json;
using answer_forms::Form;

// A value too deep to build stands in the answer as this text, which the fixture replaces.
inline constexpr const char* kDeepMarker = "\x01" "deep value" "\x01";
inline constexpr int kDeepLevels = 100000;

enum class Shape { Word, Boolean, List, Object, Blank, LineBreak, Megabyte, Huge, Exponent, Deep, Missing };

struct Kind {
  const char* name;
  Shape shape;
};

inline const std::vector<Kind>& kinds() {
  static const std::vector<Kind> k = {
      {"a word", Shape::Word},           {"a Boolean", Shape::Boolean},     {"a list", Shape::List},
      {"an object", Shape::Object},      {"a blank", Shape::Blank},         {"a line break", Shape::LineBreak},
      {"a 1 MB text", Shape::Megabyte},  {"a huge number", Shape::Huge},    {"1e400", Shape::Exponent},
      {"nested 100,000 deep", Shape::Deep}, {"missing", Shape::Missing},
  };
  return k;
}

inline json valueOf(Shape s) {
  switch (s) {
    case Shape::Word: return "Harbor";
    case Shape::Boolean: return true;
    case Shape::List: return json::array({"C1003"});
    case Shape::Object: return json{{"c", 1}};
    case Shape::Blank: return "   ";
    case Shape::LineBreak: return "C10\n03";
    case Shape::Megabyte: return std::string(1 << 20, '7');
    case Shape::Huge: return 1e300;
    case Shape::Exponent: return "1e400";
    case Shape::Deep: return kDeepMarker;
    case Shape::Missing: return nullptr;
  }
  return nullptr;
}

// Whether a shape is wrong for a form, as the back office's documents describe its values
// (written out here, not asked of the checker). A word is a code, a text, a price level
// ("AUTO"), a file name, an id, base64 letters and a phone number's text (a back office keeps
// "see memo" or an extension written out there), and no number, order number, booking limit
// or JSON text; "1e400" a code, a text, a file name, an id and base64;
// blanks are a text and a phone number's spacing; base64 may be cut into lines. Missing values are "" unless the key is required.
inline bool wrongFor(Form form, Shape s, bool required) {
  // A yes or no is a Boolean, a whole number or one line of text.
  if (form == Form::Flag)
    return s == Shape::List || s == Shape::Object || s == Shape::Megabyte || s == Shape::Huge || s == Shape::Deep ||
           s == Shape::LineBreak || (s == Shape::Missing && required);
  switch (s) {
    case Shape::Boolean:
    case Shape::List:
    case Shape::Object:
    case Shape::Megabyte:
    case Shape::Huge:
    case Shape::Deep: return true;
    case Shape::Missing: return required;
    case Shape::Word: return form != Form::Code && form != Form::Text && form != Form::Line &&
                             form != Form::PriceLevel && form != Form::FileName && form != Form::Picture &&
                             form != Form::Id && form != Form::Handler && form != Form::Phone;
    case Shape::Exponent: return form != Form::Code && form != Form::Text && form != Form::Line &&
                                 form != Form::FileName && form != Form::Picture && form != Form::Id;
    case Shape::Blank: return form != Form::Text && form != Form::Line && form != Form::Phone;
    case Shape::LineBreak: return form != Form::Text && form != Form::Picture;
  }
  return true;
}

// Puts what `make` makes of the value there (given it, or nullptr where the key is missing;
// making null takes the key out) where `steps` lead: in every row of a list and every value of an
// object (`everyRow`; else the first only), a row made where a list is empty (`makeRow`); a member
// read as JSON text is written back as text.
inline void reach(json& node, std::string_view steps, const std::string& key,
                  const std::function<json(const json*)>& make, bool everyRow, bool makeRow) {
  if (steps.empty()) {
    if (!node.is_object()) return;
    const auto it = node.find(key);
    json value = make(it == node.end() ? nullptr : &*it);
    if (value.is_null())
      node.erase(key);
    else
      node[key] = std::move(value);
    return;
  }
  const size_t slash = steps.find('/');
  std::string_view step = steps.substr(0, slash);
  const std::string_view rest = slash == std::string_view::npos ? std::string_view() : steps.substr(slash + 1);
  const bool jsonText = step.back() == '~';
  if (jsonText) step.remove_suffix(1);
  auto goOn = [&](json& child) {
    if (!jsonText) {
      reach(child, rest, key, make, everyRow, makeRow);
      return;
    }
    json inner = child.is_string() ? json::parse(child.get<std::string>(), nullptr, false) : json();
    if (inner.is_discarded()) return;
    if (inner.is_null() && makeRow && !rest.empty() && rest.substr(0, 2) == "[]") inner = json::array();
    if (inner.is_null() && !makeRow) return;
    reach(inner, rest, key, make, everyRow, makeRow);
    child = inner.dump();
  };
  if (step == "[]" || step == "{}") {
    if (makeRow && step == "[]" && node.is_array() && node.empty()) node.push_back(json::object());
    if (node.empty() || (!node.is_array() && !node.is_object())) return;
    for (auto it = node.begin(); it != node.end(); ++it) {
      // The row itself (a value of a map read as JSON text too: it goes in as it is).
      if (rest.empty() && key.empty() && (!jsonText || step == "{}"))
        *it = make(&*it);
      else
        goOn(*it);
      if (!everyRow) break;
    }
    return;
  }
  if (!node.is_object() || !node.contains(std::string(step))) return;
  goOn(node[std::string(step)]);
}

// Puts `value` (nothing: takes the key out) where `steps` lead, as above.
inline void place(json& node, std::string_view steps, const std::string& key, const json& value, bool everyRow = true) {
  reach(node, steps, key, [&value](const json*) { return value; }, everyRow, true);
}

// The answer of `operation` with the key of `form` in `shape`. A deep value goes in as text:
// the placeholder as the answer writes it (escaped once per JSON text it sits in) gives way
// to 100,000 opening and closing brackets.
inline backoffice::Fault faultFor(const answer_forms::KeyForm& form, Shape shape) {
  const std::string at(form.at), key(form.key);
  // The heavy shapes go to the first row only (a deep value is one text to replace).
  const bool everyRow = shape != Shape::Deep && shape != Shape::Megabyte;
  backoffice::Fault f = backoffice::Fault::reshaped(
      [at, key, shape, everyRow](json& a) { place(a, at, key, valueOf(shape), everyRow); });
  if (shape == Shape::Deep) {
    std::string written = json(kDeepMarker).dump();
    for (char c : at)
      if (c == '~') written = json(written).dump().substr(1, json(written).dump().size() - 2);
    f.replaceText = {{written, std::string(kDeepLevels, '[') + std::string(kDeepLevels, ']')}};
  }
  return f;
}

// The lists and maps of records of an operation, from its declarations: each list step
// ("[]") or map step ("{}", "{}~") whose rows or values have a key declared, or lead on to a
// member; as the path to the list or map ("Terms~/[]", "Stocks~/{}~").
inline std::vector<std::string> recordListsOf(const answer_forms::OperationForms& forms) {
  std::vector<std::string> lists;
  auto add = [&](std::string at) {
    if (std::find(lists.begin(), lists.end(), at) == lists.end()) lists.push_back(std::move(at));
  };
  for (const auto& k : forms.keys) {
    const std::string at(k.at);
    size_t from = 0;
    while (from < at.size()) {
      size_t slash = at.find('/', from);
      if (slash == std::string::npos) slash = at.size();
      const std::string_view step = std::string_view(at).substr(from, slash - from);
      const bool last = slash == at.size();
      if (step == "[]" || step == "[]~" || step == "{}" || step == "{}~") {
        // The next step names a member, or the key is the rows' own.
        const std::string_view next = last ? std::string_view() : std::string_view(at).substr(slash + 1, 2);
        if ((last && !k.key.empty()) || (!last && next != "[]" && next != "{}")) add(at.substr(0, slash));
      }
      from = slash + 1;
    }
  }
  return lists;
}

// ---- Long texts

// What every free text of an answer is lengthened by: longer than any line of a screen holds.
inline constexpr const char* kLongTail = " and the rest of a long text from the server that no line of a screen holds whole";

// Whether a form is one of the server's free texts (not a code, a figure, a date or a flag): what
// a label shows as it came, of any length the form takes.
inline bool freeText(Form form) { return form == Form::Text || form == Form::Line || form == Form::SizeNames; }

// A text of an answer (a number given for one too) lengthened by the tail, within what its form
// takes (what stood first kept in front, at most 64 bytes of it); each text of a list of them the
// same. Anything else stays as it came: an empty text is no text, and a null "Error" no refusal.
inline json lengthened(const json& v) {
  if (v.is_array()) {
    json out = json::array();
    for (const json& e : v) out.push_back(lengthened(e));
    return out;
  }
  if (v.is_number()) return v.dump() + kLongTail;
  if (!v.is_string() || v.get_ref<const std::string&>().empty()) return v;
  std::string text = v.get<std::string>();
  size_t keep = std::min<size_t>(text.size(), 64);
  while (keep > 0 && keep < text.size() && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  text.resize(keep);
  return text + kLongTail;
}

// One road of the application to an operation: how a user gets there once, the taps that
// send the operation again, what shows it went on, and how to come back for the next try.
struct Road {
  std::string operation;
  std::function<bool()> open;
  std::function<void()> send;
  std::function<bool()> wentOn;
  std::function<void()> back;
  // Told after each answer whether it showed an alert (a road whose next send depends on
  // what the screen took).
  std::function<void(bool alerted)> told = nullptr;
  // The message that says the road went on, where the success is itself an alert (a saved
  // order's totals); its first button is pressed before `wentOn` is asked.
  std::string toldOnSuccess = "";
};

template <class Harness>
class Sweep {
 public:
  explicit Sweep(Harness& harness) : t(harness) {}

  // Presses the first button of every alert on screen; their messages (cut to a readable
  // length: a server's 1 MB error text is shown as it came).
  std::vector<std::string> answerAlerts() {
    std::vector<std::string> out;
    for (int guard = 0; guard < 8; ++guard) {
      const auto alerts = t.app.alerts();
      if (alerts.empty()) break;
      out.push_back(alerts[0].message.substr(0, 300));
      if (!t.h->pressAlertButton(alerts[0].buttons.empty() ? "OK" : alerts[0].buttons[0])) break;
      t.waitForRequests();
    }
    return out;
  }

  // Sends the road's operation once with `fault`, answers what it shows and comes back: the
  // messages shown. Nothing wrong reached the back office, and no alert is left over.
  // `judge` looks at the screen as the answer leaves it, before its alerts are answered.
  std::vector<std::string> feed(Road& road, backoffice::Fault fault, const std::function<void()>& judge = nullptr) {
    t.server.setFault(road.operation, std::move(fault));
    const size_t before = t.server.received(road.operation).size();
    road.send();
    t.waitForRequests();
    EXPECT_GT(t.server.received(road.operation).size(), before) << t.h->dump();
    if (judge) judge();
    const auto messages = answerAlerts();
    if (road.told) road.told(!messages.empty());
    for (const auto& m : messages) {
      EXPECT_EQ(m.find("(null)"), std::string::npos) << m;
      // An answer method read a key the table of answer forms does not declare
      // (`answer_forms::UndeclaredKey`): the table forgot it, or the screen reads past it.
      EXPECT_EQ(m.find("has no declared key"), std::string::npos) << m;
    }
    road.back();
    answerAlerts();
    EXPECT_TRUE(t.app.alerts().empty()) << "an alert that cannot be answered\n" << t.h->dump().substr(0, 4000);
    EXPECT_TRUE(t.server.violations().empty()) << ::testing::PrintToString(t.server.violations());
    return messages;
  }

  // Feeds every key of the road's operation in every shape (in every row of a list; the deep
  // and 1 MB shapes in the first row, and to the first keys only, which reach the same
  // readers as every other key); then answers and rows whose "Response" is "No", "false", ""
  // or missing, with a value of the wrong form in every row; rows of a list of records that
  // are no records; and a list given as one object.
  // With `parts` above 1, only the answers numbered `part` modulo `parts` (counted in the
  // order above): a sweep too large for one test's share of CPU is split into tests, each
  // opening the road itself and each checking that the road goes on at its end; together
  // they feed every answer.
  void run(Road& road, int part = 0, int parts = 1) {
    part_ = part;
    parts_ = parts;
    counted_ = 0;
    ASSERT_TRUE(parts > 0 && part >= 0 && part < parts) << part << " of " << parts;
    const auto* forms = answer_forms::formsOf(road.operation);
    ASSERT_NE(forms, nullptr) << road.operation;
    ASSERT_TRUE(road.open()) << road.operation << "\n" << t.h->dump();
    int keyIndex = 0;
    for (const auto& form : forms->keys) {
      const bool heavyToo = keyIndex++ < 2;
      for (const auto& kind : kinds()) {
        if ((kind.shape == Shape::Deep || kind.shape == Shape::Megabyte) && !heavyToo) continue;
        if (!ours()) continue;
        SCOPED_TRACE(road.operation + " " + std::string(form.at) + " \"" + std::string(form.key) + "\" as " + kind.name);
        const auto messages = feed(road, faultFor(form, kind.shape));
        // A value that the answer method's own rule takes or leaves may pass without a word
        // (options that cannot be read are off): that it reaches nothing wrong is checked still.
        if (form.form != Form::Handler && form.wrong == answer_forms::Wrong::Refused &&
            wrongFor(form.form, kind.shape,
                     form.missing == answer_forms::Missing::Refused ||
                         form.missing == answer_forms::Missing::Required)) {
          EXPECT_FALSE(messages.empty()) << t.h->dump();
        }
        ASSERT_TRUE(t.app.alerts().empty());
        ASSERT_TRUE(t.server.violations().empty());
      }
    }
    refusalsAndShapes(road, *forms);
    longTexts(road, *forms);
    // The server answers as it should: the road goes on.
    t.server.clearFaults();
    road.send();
    t.waitForRequests();
    const auto messages = answerAlerts();
    if (road.toldOnSuccess.empty())
      EXPECT_TRUE(messages.empty()) << ::testing::PrintToString(messages);
    else
      EXPECT_EQ(messages, std::vector<std::string>{road.toldOnSuccess});
    EXPECT_TRUE(road.wentOn()) << road.operation << "\n" << t.h->dump();
    EXPECT_TRUE(t.server.violations().empty()) << ::testing::PrintToString(t.server.violations());
  }

  // "Response" other than the plain refusal switches no check off: with a value of the wrong
  // form in every row (or in the answer), the message names its key. A list that comes as one
  // object is refused.
  void refusalsAndShapes(Road& road, const answer_forms::OperationForms& forms) {
    bool responseIsData = false, records = false;
    const answer_forms::KeyForm* wrong = nullptr;
    for (const auto& k : forms.keys) {
      // Only an answer of records (or a list of them) has a "Response" of its own.
      if (!k.key.empty() && (k.at.empty() || k.at == "[]")) records = true;
      if (std::string_view(k.at).substr(0, 8) == "Response") responseIsData = true;
      if (!wrong && k.form != Form::Handler && k.wrong == answer_forms::Wrong::Refused && !k.key.empty() &&
          k.key != "Error" && k.key != "Response" && (k.at.empty() || k.at == "[]"))
        wrong = &k;
    }
    if (records && !responseIsData) {
      for (const json& response : {json("No"), json("false"), json(""), json()}) {
        if (!ours()) continue;
        SCOPED_TRACE(road.operation + " with \"Response\" " + (response.is_null() ? std::string("missing") : response.dump()) +
                     (wrong ? " and \"" + std::string(wrong->key) + "\" an object" : std::string()));
        const std::string at = wrong ? std::string(wrong->at) : std::string();
        const std::string key = wrong ? std::string(wrong->key) : std::string();
        const auto messages = feed(road, backoffice::Fault::reshaped([response, at, key, wrong](json& a) {
          auto each = [&](json& holder) {
            if (!holder.is_object()) return;
            if (response.is_null())
              holder.erase("Response");
            else
              holder["Response"] = response;
            if (wrong && (at.empty() ? &holder == &a : true)) holder[key] = json{{"c", 1}};
          };
          if (a.is_array())
            for (auto& row : a) each(row);
          else
            each(a);
        }));
        if (wrong) {
          ASSERT_FALSE(messages.empty()) << t.h->dump();
          EXPECT_NE(messages[0].find("\"" + key + "\""), std::string::npos) << messages[0];
        }
      }
    }
    // A row that is no record, in a list whose rows are read by key, refuses the answer,
    // whichever list it is in; the other rows are as the server gives them.
    for (const auto& at : recordListsOf(forms))
      for (const json& row : {json("x"), json(5), json(nullptr), json(true), json::array({"C1003"})}) {
        if (!ours()) continue;
        SCOPED_TRACE(road.operation + ": a row " + row.dump() + " at " + at);
        const auto messages =
            feed(road, backoffice::Fault::reshaped([at, row](json& a) { place(a, at, "", row, false); }));
        ASSERT_FALSE(messages.empty()) << t.h->dump();
        EXPECT_NE(messages[0].find("is not a record"), std::string::npos) << messages[0];
      }
    const bool list = std::any_of(forms.keys.begin(), forms.keys.end(),
                                  [](const answer_forms::KeyForm& k) { return k.at == "[]" && !k.key.empty(); });
    if (list && ours()) {
      SCOPED_TRACE(road.operation + ": a list given as one object");
      // The server's error record in place of the list is the screen's to read.
      auto errorRecord = std::make_shared<std::atomic<bool>>(false);
      const auto messages = feed(road, backoffice::Fault::reshaped([errorRecord](json& a) {
        if (!a.is_array() || a.empty()) return;
        json first = a[0];
        *errorRecord = first.is_object() && first.contains("Error");
        a = first;
      }));
      if (!*errorRecord) {
        EXPECT_FALSE(messages.empty()) << t.h->dump();
      }
    }
  }

  // Each free text of the answer made long, one key at a time in every row: each label of the
  // screen the answer leaves that shows it and cuts it is one made for a text of any length,
  // which a touch reaches to show it whole (`ui::harness::cutTexts`). An answer told by an alert
  // (a long refusal, a warning) is read there, where a long message scrolls.
  void longTexts(Road& road, const answer_forms::OperationForms& forms) {
    for (const auto& form : forms.keys) {
      if (!freeText(form.form) || !ours()) continue;
      SCOPED_TRACE(road.operation + " " + std::string(form.at) + " \"" + std::string(form.key) + "\" long");
      const std::string at(form.at), key(form.key);
      feed(road,
           backoffice::Fault::reshaped([at, key](json& a) {
             reach(a, at, key, [](const json* v) { return v ? lengthened(*v) : json(); }, true, false);
           }),
           [this] {
             if (!t.app.alerts().empty()) return;
             const auto cut = ui::harness::cutTexts(*t.h, [](const ui::View& v) {
               const auto* label = dynamic_cast<const ui::Label*>(&v);
               return label && label->text().find(kLongTail) != std::string::npos;
             });
             EXPECT_TRUE(cut.empty()) << "the server's long text is cut where nothing reads it whole: "
                                      << ::testing::PrintToString(cut);
           });
    }
  }

 private:
  // Whether the next answer in the sweep's order is this part's to feed.
  bool ours() { return counted_++ % parts_ == part_; }

  Harness& t;
  int part_ = 0, parts_ = 1, counted_ = 0;
};

}  // namespace orvo::test_support::server_values_sweep
