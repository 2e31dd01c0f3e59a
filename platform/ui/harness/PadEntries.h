#pragma once
// What a text field that shows a pad (the number pad, the decimal pad, the phone pad) takes of
// what a user types and pastes, for tests that reach the field through its screen. One table of
// texts (letters, letters among digits, a blank alone, a blank inside a number and after it, a
// pasted line's end, a point, a phone number's marks, two lines) is typed key by key and pasted
// whole into the field as the desktop's Ctrl+V pastes (`Window::paste`), and what the field holds
// after each is set beside what the pad the test expects lets in, from a fixed table of this
// file's own (a number pad: digits, never a blank nor a letter; a decimal pad: a point as well; a
// phone pad: its marks and the blank, never a letter nor a line's end; none takes two lines
// pasted). The pad the field shows is the first entry, so a screen that set another pad fails
// there and on the texts that pad lets in otherwise. Test code only; main thread.

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/TextField.h"

namespace ui {
class Window;
}

namespace ui::harness {

// How an entry came into the field: the pad it shows (no text), a text typed key by key (one
// character a keystroke, through the window), or a text pasted whole (one change, through the
// window's paste as the desktop's clipboard gives it).
enum class PadWay { Shown, Typed, Pasted };

struct PadEntry {
  PadWay way = PadWay::Typed;
  std::string text;      // what the user brought ("" for the pad shown)
  std::string expected;  // what the pad the test expects lets in (its name for the pad shown)
  std::string took;      // what the field held after it (the name of the pad it shows)
  // "pasted \"10001\\n\"", with line ends and tabs written out: the entry in a message.
  std::string what() const;
};

// "number pad", "decimal pad", "phone pad"; another keyboard's name says it is no pad.
std::string padName(KeyboardType type);

// Enters the table's texts into `field`, first responder of `window` (the test has reached and
// tapped it as a user does), for a field expected to show `pad` (NumberPad, DecimalPad or
// PhonePad). Before each text the field is emptied as a user empties it (select all, delete:
// what its screen shows for an empty field stays, a quantity's "0"). After each, `after` (when
// given) sees the entry while the field still holds what it took: the place to check what the
// screen made of it.
// A field that is no longer first responder takes nothing: its entries say so.
std::vector<PadEntry> enterPadTexts(Window& window, TextField& field, KeyboardType pad,
                                    const std::function<void(const PadEntry&)>& after = {});

// How a screen reads its field's text (the whole text by default; a quantity's number, a card
// number without the blanks it is shown grouped with): both what the field took and what the
// pad lets in are compared read so.
using FieldReading = std::function<std::string(const std::string& text)>;

// The entries whose field did not take what the pad lets in (read by `reading`), each as a line
// that says the entry, what the field took and what was expected; empty when all did.
std::vector<std::string> padMisses(const std::vector<PadEntry>& entries, const FieldReading& reading = {});

// Enters the same texts, typed and pasted, into `field`, first responder of `window`, whose
// input view is a wheel of rows (a picker keyboard): none may put text in (a key at most turns
// the wheel). The entries that changed the field's text or ended its editing, each as a line;
// empty when none did (a field that shows a pad or no wheel says so).
std::vector<std::string> wheelMisses(Window& window, TextField& field);

}  // namespace ui::harness
