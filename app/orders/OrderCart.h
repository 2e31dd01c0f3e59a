#pragma once
// The cart of the order item list: one open record per order line (all values text, the
// keys of `kCartLineKeys`), and the pure operations on it that the item list's screen
// code shares: look-ups by code and style, insertion beside a style's lines, the style
// index, extended prices and totals, and the over-booking rule. Money is computed in
// double and only formatted ("%0.2f") where a text is stored. No user interface; any
// thread, but a cart belongs to one screen (main thread).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/orders/CountedTree.h"

namespace orvo::cart {

// The 24 keys of a line made on the device, in order.
inline constexpr const char* kCartLineKeys[] = {
    "Kind", "Barcode", "Descript", "Ats", "AtsStatus", "Ots", "OtsStatus", "Id",
    "Eta", "EtaForPrint", "Qty", "Price", "OrgPrice", "MinPrice", "extPrice", "Sum",
    "Color", "MultiColor", "Style", "SizeCode", "Bundle", "BeforeOrderNum", "OverBookingMsg", "OverBookingLimit"};

// Numbers of a text or an answer value, read as the platform reads them.
int intOf(const std::string& text);
int intOf(const nlohmann::json& value);
// `v` held within the range of an int: quantities and booking limits are added and
// subtracted in 64 bits and kept at the largest (smallest) value rather than wrapping.
int clampedInt(long long v);
double doubleOf(const std::string& text);
double doubleOf(const nlohmann::json& value);

// The text a line holds for an answer value: text as it is, numbers in their shortest
// form, null or absent as "".
std::string lineText(const nlohmann::json& v);
// The line's value for `key` as text ("" when absent).
std::string field(const nlohmann::json& line, const char* key);

// The first line of `code`, or {"NewItem": "True"} when none.
nlohmann::json itemDicByBarcode(const nlohmann::json& cart, const std::string& code);
// Index of the first line of `code`, -1 when none.
int itemIdxByBarcode(const nlohmann::json& cart, const std::string& code);
// Index of the last line of `style`, -1 when none.
int itemIdxByStyle(const nlohmann::json& cart, const std::string& style);
// Puts `line` right after the last line of its style, or at the end.
void insertAfterStyle(nlohmann::json& cart, nlohmann::json line);

// The line `line` once `more`, a line of the same code, joined it: the cart keeps one line a
// code, so a line of a code it holds already adds its quantity to that line, as a scan of the
// code would. `line` keeps its values (an order's line its price, original price, description,
// dates, the back office's line id and number); only its quantity, its extended price (of its
// own price) and its booking limit (quantity plus limit stays what the server allowed) follow
// the sum, and it takes the server's line id ("Id") of `more` only when it has none of its own
// ("0"), so that an edit of the order changes the server's line instead of adding a second one.
// Where an order's lines meet lines held before them (scanned while they were read, a stored
// order), the order's line is `line` and the held one `more`, whichever came first.
nlohmann::json joinedLine(const nlohmann::json& line, const nlohmann::json& more);
struct Totals;
// The same, `line` changed in place; returns how its figures moved (`lineUnits`, `centsOf` of
// its extended price: after less before).
Totals joinInto(nlohmann::json& line, const nlohmann::json& more);

// The distinct styles of the cart in order of first appearance.
std::vector<std::string> styleIndex(const nlohmann::json& cart);
// The lines of `style` in cart order. Styles are compared as text, exactly as the index
// is built, so a style holding ".", "+" or "[" is only itself.
std::vector<nlohmann::json> linesOfStyle(const nlohmann::json& cart, const std::string& style);
// The rows of the section of `style` in multi-colour mode: the lines whose style equals it
// as a whole without regard to case, in cart order. The index holds styles that differ only
// in case ("ab1", "AB1") as sections of their own, and each of them shows the lines of both.
// Compared as text, never as a pattern.
std::vector<nlohmann::json> linesOfSection(const nlohmann::json& cart, const std::string& style);

// Units of a line: Qty × Sum for "bundle", Qty otherwise.
long long lineUnits(const nlohmann::json& line);
// Money of a text in cents: the decimal text rounded at the cent; a text the platform reads
// only in part ("12.5x") by the number it starts with.
long long centsOf(const std::string& text);
// Cents multiplied and added, held at the largest amount instead of overflowing.
long long centsTimes(long long cents, long long n);
long long centsPlus(long long a, long long b);
// "%0.2f" of price × sum × n for a "bundle", price × n otherwise, computed in cents.
std::string extPrice(const std::string& kind, const std::string& price, int sum, int n);

struct Totals {
  long long units = 0;
  long long cents = 0;
};
// Units and the sum of the lines' extended prices (in cents).
Totals totals(const nlohmann::json& cart);

// The cart summed by cancel date ("EtaForPrint"), as the subtotal lists it: each date's lines,
// packs, pieces (each line's packs times its own pack size, so the rows add up to the total)
// and extended price in cents. Lines come and go one at a time (`add`), so the sums can follow
// a cart change by change; a line lacking a value the subtotal reads is counted apart, in no
// date.
class DateTotals {
 public:
  struct Row {
    std::string etaForPrint;
    long long lines = 0, packs = 0, units = 0, cents = 0;
  };
  // Whether `line` holds every value the subtotal reads ("Eta", "EtaForPrint", "Sum", "Price",
  // "Qty", "extPrice").
  static bool readable(const nlohmann::json& line);
  // `line` comes (`sign` 1) or goes (-1) as it is now.
  void add(const nlohmann::json& line, int sign = 1);
  // The lines of `more` come; `more` is left empty.
  void merge(DateTotals&& more);
  // Whether every line holds what the subtotal reads.
  bool allReadable() const { return unreadable_ == 0; }
  // A row a date, by the date's text; sums past the range of `long long` held at its ends.
  std::vector<Row> rows() const;
  // The readable lines' pieces and extended price.
  Totals totals() const;

 private:
  struct Sums {
    long long lines = 0;
    __int128 packs = 0, units = 0, cents = 0;
  };
  std::map<std::string, Sums, std::less<>> dates_;
  long long unreadable_ = 0;
};

// What the item list keeps beside its cart, so that a change of one line costs about the same
// at 50,000 lines as at 10, wherever the line goes: each line's code and style (look-ups
// compare these instead of reading the records) and the running totals, moved by each line
// that comes, changes or goes with the rules of `lineUnits` and `centsOf` (the same figures as
// `totals`, summed exactly and held at the largest amount when they leave its range). The
// owner calls it for every change of its cart, with the line as it was and as it is.
//
// A line's place is not stored: the lines are the nodes of a `CountedTree` in cart order, and
// a place is counted up the tree when asked, so a line that comes or goes near the top moves
// no other line's entry (log n a change). Another index's lines put after these (`append`)
// cost the same at 50,000 lines as at 10 when either side is small: their keys stay a layer of
// their own until joined a share at a time (`joinKeys`), and every answer is the same
// meanwhile; only the styles of the side with fewer are looked up. Move only; any thread, one
// at a time.
class CartIndex {
 public:
  CartIndex() = default;
  ~CartIndex();
  CartIndex(CartIndex&& other) noexcept;
  CartIndex& operator=(CartIndex&& other) noexcept;
  CartIndex(const CartIndex&) = delete;
  CartIndex& operator=(const CartIndex&) = delete;

  void assign(const nlohmann::json& cart);
  void insert(std::size_t pos, const nlohmann::json& line);
  void replace(std::size_t pos, const nlohmann::json& before, const nlohmann::json& after);
  void erase(std::size_t pos, const nlohmann::json& line);
  // Whether the index reads a line's `key` (its code, style, counts and amount): a change of
  // other keys leaves the index as it is.
  static bool reads(std::string_view key);
  // The lines at `places` (each once, in any order) go in one pass over the index, as `erase`
  // would one by one; `lineAt(place)` gives each one's line as it is.
  template <class LineAt>
  void eraseAll(std::vector<std::size_t> places, const LineAt& lineAt) {
    for (std::size_t p : places)
      if (p < size()) add(lineAt(p), -1);
    eraseNodes(std::move(places));
  }
  // `line` (in the cart) joined by `more`, a line of the same code, in place (`cart::joinInto`):
  // its code and style stay, the totals and the sums by date move with its figures. Returns
  // how they moved.
  Totals joinInto(nlohmann::json& line, const nlohmann::json& more);
  // The lines `more` indexes put after this index's last one, as `insert` at the end would
  // one by one. `more` is taken apart (its lines and keys move here, none is copied) and left
  // without lines; no code is looked up: `more`'s keys stay a layer after this index's (a
  // loaded order of 50,000 lines onto a list of as many, every code in both) until `joinKeys`
  // joins them. Meanwhile a look-up asks each layer, and a key that changes has its lines
  // joined then. The sections' styles of the side with fewer are looked up in the other's
  // (a style both hold keeps its section here); what both held is freed with `more`.
  void append(CartIndex&& more);
  // Whether each key's lines are in one layer (no keys left for `joinKeys`).
  bool keysJoined() const;
  // Joins the keys of the layers `append` left, up to `count` keys (a share a turn, for an
  // owner that must not stall): the smaller layer's keys go into the larger's, so a list of 10
  // lines under a loaded order of 50,000 joins in 10 keys a kind. Changes no answer.
  void joinKeys(std::size_t count);

  std::size_t size() const;
  // Index of the first line of `code`, -1 when none (as `itemIdxByBarcode`).
  int indexOfBarcode(std::string_view code) const;
  // The distinct codes of the lines (other than ""), in no order.
  std::vector<std::string> codes() const;
  // The codes of the lines from `begin` to before `end` (other than ""), in cart order (a code
  // as often as its lines): read from the keys, no line read.
  std::vector<std::string> codesBetween(std::size_t begin, std::size_t end) const;
  // The positions of the lines of `code`, in cart order; valid until the next change.
  const std::vector<std::size_t>& linesOfBarcode(const std::string& code) const;
  // Each line from `from` on whose code a line before `from` has, with the first such line:
  // (that line, the later line), in cart order. One pass over the keys, no place counted.
  std::vector<std::pair<std::size_t, std::size_t>> laterLinesOfEarlierCodes(std::size_t from) const;
  // Index of the last line of `style`, -1 when none (as `itemIdxByStyle`).
  int lastIndexOfStyle(std::string_view style) const;
  // The distinct styles in order of first appearance (as `styleIndex`); valid until the next
  // change. Kept in that order change by change: reading it costs a copy of the styles at most.
  const std::vector<std::string>& styles() const;
  // The positions of a style's lines, in cart order; valid until the next change.
  const std::vector<std::size_t>& linesOfStyle(const std::string& style) const;
  // The positions of the lines of the section of `style` (as `cart::linesOfSection`); valid
  // until the next change.
  const std::vector<std::size_t>& linesOfSection(const std::string& style) const;
  // How many lines the section of `style` holds (the size of `linesOfSection`), counted
  // without their places: a table's row count per section reads the cart's size once.
  std::size_t linesInSection(const std::string& style) const;
  // How many lines the section of each of `styles` holds, in that order; valid until the next
  // change. Kept change by change: reading it costs a copy of the counts at most.
  const std::vector<std::size_t>& sectionLines() const;
  Totals totals() const;
  // The cart summed by cancel date (the subtotal's rows), as the lines are now.
  const DateTotals& dateTotals() const { return dates_; }

 private:
  struct Key {
    std::string barcode, style, foldedStyle;
  };
  // One line: its key and its place in the tree.
  struct Node : CountedTreeNode<Node> {
    explicit Node(Key key) : key(std::move(key)) {}
    Key key;
    bool leaving = false;  // goes with the `eraseNodes` under way
  };
  using Tree = CountedTree<Node>;
  void eraseNodes(std::vector<std::size_t> places);
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  // The lines of each key (a code or a style), in cart order. A line that comes or goes
  // elsewhere changes nothing here: the order of the others stays.
  //
  // The keys are held in layers, one but for a while after `append`: a key's lines in a layer
  // come after its lines in every earlier layer, so its lines in cart order are its entries
  // of each layer in turn. No layer is empty.
  class Positions {
   public:
    void clear();
    // `node` goes in at `pos`: before the lines of `key` at `pos` or later.
    void insert(const std::string& key, Node* node, std::size_t pos);
    void erase(const std::string& key, const Node* node);
    // `node` after every line of `key`.
    void pushBack(const std::string& key, Node* node);
    // The layers of `more` after this one's, nothing looked up; `more` is left empty.
    void append(Positions&& more);
    bool joined() const { return layers_.size() <= 1; }
    // Joins up to `count` keys of the first two layers, then of the next; returns what is left
    // of `count`.
    std::size_t join(std::size_t count);
    // The first and the last line of `key`, nullptr when none.
    const Node* first(std::string_view key) const;
    const Node* last(std::string_view key) const;
    // The places of `key`'s lines, counted once between two changes.
    const std::vector<std::size_t>& places(std::string_view key) const;
    // How many lines `key` has.
    std::size_t count(std::string_view key) const;
    std::vector<std::string> keys() const;
    // The nodes marked `leaving` leave the lines of `keys`.
    void eraseLeaving(std::vector<const std::string*> keys);

   private:
    using Layer = std::unordered_map<std::string, std::vector<Node*>, Hash, std::equal_to<>>;
    // The lines of `key` gathered into one layer (the first that held it), its entry there;
    // nullptr when no layer holds it. May leave layers empty (`dropEmptyLayers`).
    std::vector<Node*>* gather(std::string_view key, Layer** in = nullptr);
    // Whether a layer before `layer` holds `key`.
    bool heldBefore(std::size_t layer, std::string_view key) const;
    void dropEmptyLayers();
    std::vector<Layer> layers_;
    mutable std::unordered_map<std::string, std::vector<std::size_t>, Hash, std::equal_to<>> places_;
  };

  // The styles in order of their first lines (`styles`, the sections of a multi-colour table),
  // and the lines of each one's section (`sectionLines`): an entry a style, in a tree of their
  // own in that order, each pointing at its style's first line and at the count of its
  // section's lines (those of its style without regard to case: a group, shared by the styles
  // that differ in case only). A change that puts a line before its style's first, or takes the
  // first out, moves that style's entry alone, placed by the places of the lines its new
  // neighbours point at (log n each); a line that comes or goes moves its group's count. The
  // order and the counts follow every change without a pass over the styles, a sort or a
  // look-up a section.
  struct Group {
    std::size_t lines = 0;
    Group* into = nullptr;  // joined into this one (`append`): the entries counting here move
  };
  struct Section : CountedTreeNode<Section> {
    explicit Section(std::string s) : style(std::move(s)) {}
    std::string style;
    const Node* first = nullptr;
    Group* group = nullptr;
  };
  class Sections {
   public:
    void clear();
    // The styles of `lines` (a whole cart's, in order) in order of their first lines.
    void assign(const std::vector<Node*>& lines);
    // A line whose style folds to `folded` came (`sign` 1) or left (-1); a line that comes
    // counts before its entry is placed (`follow`), one that leaves after (`place`).
    void count(const std::string& folded, int sign);
    // The entry of `style` taken out of the order while its first line leaves (nullptr when
    // `node` is not that line); `place` puts it back. No other entry may point at a line that
    // left until it is put back too.
    std::unique_ptr<Section> takeOut(const std::string& style, const Node* node);
    // `section` (from `takeOut`) put back at the place of `first`, its style's first line now
    // (a line in the tree), or freed when its style has no line left (nullptr).
    void place(std::unique_ptr<Section> section, const Node* first);
    // `node`, a line in the tree, is the first of its style now (a style new here, or a line
    // put before its first).
    void follow(const Node* node);
    // The styles of `more` after these, but those held here (their first lines are here): the
    // styles of the smaller side looked up in the larger's, and the groups of the side with
    // fewer joined into the other's. What both hold stays in `more`, freed with it.
    void append(Sections&& more);
    // The styles in order, and the lines of each one's section (read from the entries once
    // between two changes).
    const std::vector<std::string>& listed() const;
    const std::vector<std::size_t>& listedLines() const;

   private:
    void put(Section* section, const Node* first);
    CountedTree<Section> order_{0x2545f4914f6cdd1dull};
    std::unordered_map<std::string, Section*, Hash, std::equal_to<>> of_;
    std::unordered_map<std::string, Group, Hash, std::equal_to<>> groups_;  // by folded style
    mutable std::vector<std::string> listed_;
    mutable std::vector<std::size_t> listedLines_;
    mutable bool listedStale_ = false, linesStale_ = false;
  };

  static Key keyOf(const nlohmann::json& line);
  void add(const nlohmann::json& line, int sign);

  Tree tree_{0x9e3779b97f4a7c15ull};
  __int128 units_ = 0, cents_ = 0;
  DateTotals dates_;
  Positions byBarcode_, byStyle_, byFoldedStyle_;
  Sections sections_;
};

// The over-booking rule for a quantity change from `q` to `n` under the limit text
// `limit` ("False": no limit; an integer: what may still be added; negative: fully
// booked, lowering only).
struct OverBooking {
  int qty = 0;             // the accepted quantity
  std::string limit;       // the limit text afterwards
  bool changed = false;    // the accepted quantity differs from q
  bool refused = false;    // a raise of a fully booked item: nothing changes
  bool prompt = false;     // the "All ATS has been booked" notice is due
  bool clearMsg = false;   // the item's over-booking text is emptied
  bool limited = false;    // a limit applied (the screen then forgets that its warning was shown)
};
OverBooking checkOverBooking(int q, const std::string& limit, int n, bool overBookingMsgShown);

// The limit text after a line's quantity moved from `oldQty` to `newQty` by other means
// than the rule above, so that quantity plus limit stays what the server allowed.
std::string limitAfterQuantityChange(const std::string& limit, int oldQty, int newQty);

// The cart line of an item object of an existing order's answer ("GetPrevOrderList"): the
// 23 keys of a loaded line (no "BeforeOrderNum"), the price with two decimals, the extended
// price in cents, the cancel date as "Eta" and "EtaForPrint", and the two values of the
// "OverBooking" JSON text ("False" when it has no limit). Missing values read as "".
nlohmann::json lineOfOrderItem(const nlohmann::json& item);

}  // namespace orvo::cart
