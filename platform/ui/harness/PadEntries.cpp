#include "platform/ui/harness/PadEntries.h"

#include "platform/ui/NumberPad.h"
#include "platform/ui/Window.h"

namespace ui::harness {

namespace {

// One text of the table and what each pad lets in of it, typed key by key and pasted whole.
// Written out by hand from what each pad's keys are, never computed by the code under test.
struct PadText {
  const char* text;
  const char* numberTyped;
  const char* numberPasted;
  const char* decimalTyped;
  const char* decimalPasted;
  const char* phoneTyped;
  const char* phonePasted;
};

constexpr PadText kTexts[] = {
    // Letters: no pad has them, typed or pasted.
    {"ab", "", "", "", "", "", ""},
    // Letters among digits: each letter key refused; the paste refused whole.
    {"12a4", "124", "", "124", "", "124", ""},
    // A blank alone: no key of a number pad; a phone number's mark.
    {" ", "", "", "", "", " ", " "},
    // A blank inside: a pasted number's grouping, never its end.
    {"1 0", "10", "10", "10", "10", "1 0", "1 0"},
    // A trailing blank, as a copied number brings it.
    {"10001 ", "10001", "10001", "10001", "10001", "10001 ", "10001 "},
    // A copied line's end, and a blank before it with a return and a line end.
    {"10001\n", "10001", "10001", "10001", "10001", "10001", "10001"},
    {" 10001\r\n", "10001", "10001", "10001", "10001", " 10001", " 10001"},
    // A point: the decimal pad's own key; a phone pad's mark.
    {"2.5", "25", "", "2.5", "2.5", "2.5", "2.5"},
    // A phone number's marks (short enough for a quantity's field): the phone pad keeps them.
    {"+(50) 1-0#", "5010", "", "5010", "", "+(50) 1-0#", "+(50) 1-0#"},
    // Two lines, two numbers: no pad joins them into one; a paste of them is refused whole.
    {"1\n2", "12", "", "12", "", "12", ""},
    {"1\r\n2\r\n", "12", "", "12", "", "12", ""},
};

const char* expectedOf(const PadText& t, KeyboardType pad, bool pasted) {
  switch (pad) {
    case KeyboardType::NumberPad: return pasted ? t.numberPasted : t.numberTyped;
    case KeyboardType::DecimalPad: return pasted ? t.decimalPasted : t.decimalTyped;
    case KeyboardType::PhonePad: return pasted ? t.phonePasted : t.phoneTyped;
    default: return "(no pad)";
  }
}

// The name of the pad `field` shows, with what the window shows for it when that is not the
// keys of that pad (a number pad's keys for each of the three; a point only on the decimal pad).
std::string shownPad(const Window& window, const TextField& field) {
  const KeyboardType type = field.padType();
  std::string name = padName(type);
  if (type != KeyboardType::NumberPad && type != KeyboardType::DecimalPad && type != KeyboardType::PhonePad)
    return name;
  const View* shown = window.keyboardView();
  const auto* pad = dynamic_cast<const NumberPad*>(shown);
  if (!pad && shown)
    for (const auto& sub : shown->subviews())
      if ((pad = dynamic_cast<const NumberPad*>(sub.get()))) break;
  if (!pad) return name + ", the window showing " + (shown ? shown->kind() : "no keys");
  if (pad->hasDecimalPoint() != (type == KeyboardType::DecimalPad))
    return name + ", the window's pad " + (pad->hasDecimalPoint() ? "with" : "without") + " a point";
  return name;
}

// `text` in quotes, its line ends and tabs written out.
std::string shownText(const std::string& text) {
  std::string q = "\"";
  for (char c : text) {
    if (c == '\n') q += "\\n";
    else if (c == '\r') q += "\\r";
    else if (c == '\t') q += "\\t";
    else q += c;
  }
  return q + "\"";
}

// Brings `text` into the first responder of `window` as `way` says: key by key (one character a
// keystroke; the table's texts are ASCII) or pasted whole, as the desktop's Ctrl+V pastes.
void enter(Window& window, PadWay way, const std::string& text) {
  if (way == PadWay::Pasted) {
    window.paste(text);
  } else {
    for (char k : text) window.insertText(std::string(1, k));
  }
}

// Empties the field as a user does: all of it selected, then deleted.
void empty(Window& window, TextField& field) {
  field.selectAll();
  window.deleteBackward();
}

}  // namespace

std::string PadEntry::what() const {
  if (way == PadWay::Shown) return "the pad shown";
  return (way == PadWay::Pasted ? "pasted " : "typed ") + shownText(text);
}

std::string padName(KeyboardType type) {
  switch (type) {
    case KeyboardType::NumberPad: return "number pad";
    case KeyboardType::DecimalPad: return "decimal pad";
    case KeyboardType::PhonePad: return "phone pad";
    default: return "keyboard " + std::to_string(int(type)) + " (no pad)";
  }
}

std::vector<PadEntry> enterPadTexts(Window& window, TextField& field, KeyboardType pad,
                                    const std::function<void(const PadEntry&)>& after) {
  std::vector<PadEntry> entries;
  entries.push_back({PadWay::Shown, "", padName(pad), shownPad(window, field)});
  for (const PadText& t : kTexts) {
    for (PadWay way : {PadWay::Typed, PadWay::Pasted}) {
      PadEntry e{way, t.text, expectedOf(t, pad, way == PadWay::Pasted), {}};
      if (!field.isFirstResponder()) {
        e.took = "(the field is not being edited)";
        entries.push_back(e);
        continue;
      }
      empty(window, field);
      enter(window, way, e.text);
      e.took = field.text();
      entries.push_back(e);
      if (after) after(entries.back());
    }
  }
  return entries;
}

std::vector<std::string> padMisses(const std::vector<PadEntry>& entries, const FieldReading& reading) {
  std::vector<std::string> misses;
  for (const PadEntry& e : entries) {
    const bool read = reading && e.way != PadWay::Shown;
    const std::string took = read ? reading(e.took) : e.took;
    const std::string expected = read ? reading(e.expected) : e.expected;
    if (took == expected) continue;
    if (e.way == PadWay::Shown) misses.push_back("the field shows the " + e.took + ", not the " + e.expected);
    else misses.push_back(e.what() + ": took " + shownText(e.took) + ", the pad lets in " + shownText(e.expected));
  }
  return misses;
}

std::vector<std::string> wheelMisses(Window& window, TextField& field) {
  if (!field.inputWheel()) return {"the field shows no wheel"};
  const KeyboardType pad = field.padType();
  if (pad == KeyboardType::NumberPad || pad == KeyboardType::DecimalPad || pad == KeyboardType::PhonePad)
    return {"the field shows the " + padName(pad) + " beside its wheel"};
  const std::string kept = field.text();
  std::vector<std::string> misses;
  for (const PadText& t : kTexts) {
    for (PadWay way : {PadWay::Typed, PadWay::Pasted}) {
      const PadEntry e{way, t.text, kept, {}};
      if (!field.isFirstResponder()) {
        misses.push_back(e.what() + ": the field is not being edited");
        continue;
      }
      enter(window, way, e.text);
      if (field.text() != kept) misses.push_back(e.what() + ": took " + shownText(field.text()) + ", a wheel takes no text");
    }
  }
  return misses;
}

}  // namespace ui::harness
