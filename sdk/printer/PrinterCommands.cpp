/*
 * Turns feeds, barcodes, images, page areas and tables into the bytes a printer takes; nothing
 * here touches the link or keeps state between calls. The header functions give only the front of
 * a command, so the payload they counted has to follow it. For graphics, dots become packed rows,
 * and a band of such bytes is either run-length packed behind the maker's header or sent raw in
 * the generic form. Input that cannot be expressed yields false or an empty result, but many
 * numbers are simply cut to 8 or 16 bits, so their ranges are the caller's to keep.
 */
#include "sdk/printer/PrinterCommands.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "sdk/printer/PrinterText.h"

namespace kestra::printer {

using foundation::Bytes;

// An empty result means `dots` was out of range, or was 0 with no positive default feed. Zero
// stands for the default feed, except in label mode, where a single 0x0C goes out instead.
Bytes feedCommands(int dots, int defaultFeed, bool labelModeActive) {
  Bytes out;
  if (dots < 0 || dots > kMaxFeedDots) return out;
  if (dots == 0) {
    if (labelModeActive) return {0x0C};
    dots = defaultFeed;
  }
  // The amount is one byte, so longer feeds are split: 600 dots become 255, 255 and 90.
  while (dots > 0) {
    const int n = std::min(dots, 255);
    out.insert(out.end(), {0x1B, 0x4A, uint8_t(n)});
    dots -= n;
  }
  return out;
}

// Each limit belongs to the step above it: 94 gives 2, 95 gives 3, and so does 100. Negative
// values end in step 0 and anything from 150 up in step 6, so no input is refused.
uint8_t densityStep(int percent) {
  if (percent < 70) return 0;
  if (percent < 85) return 1;
  if (percent < 95) return 2;
  if (percent < 110) return 3;
  if (percent < 130) return 4;
  if (percent < 150) return 5;
  return 6;
}

// Five commands in one buffer, so the settings travel together. A font other than 1 is sent as 0.
Bytes barcodeSettingsCommand(const BarcodeSettings& s) {
  return {0x1D, 0x77, s.scale, 0x1D, 0x48, s.textPosition, 0x1D, 0x68, s.height,
          0x1B, 0x61, s.align, 0x1D, 0x66, uint8_t(s.font == 1 ? 1 : 0)};
}

// On false `header` is left as it was; on true its old content is replaced. The barcode data
// itself is not added.
bool barcodeHeader(int type, const Bytes& data, Bytes* header) {
  if (type < 0 || type >= kBarcodeTypeCount || data.empty()) return false;
  // This type has its own form with a 16-bit length, low byte first; the others carry a one-byte
  // length.
  if (type == kBarcodeLongType) {
    if (data.size() > 0xFFFF) return false;
    *header = {0x1D, 0x6B, 0x4A, 0x00};
    foundation::appendLE16(*header, uint16_t(data.size()));
    return true;
  }
  // Code 128 data must name its code set; data that does not start with '{' gets "{B" put in
  // front. Those two bytes count in the length: "1234" is announced as 6, and 253 bytes is the
  // longest such data.
  const bool codeSetB = type == kBarcodeCode128 && data.size() >= 2 && data[0] != '{';
  const size_t length = data.size() + (codeSetB ? 2 : 0);
  if (length > 0xFF) return false;
  *header = {0x1D, 0x6B, uint8_t(0x41 + type), uint8_t(length)};
  if (codeSetB) header->insert(header->end(), {'{', 'B'});
  return true;
}

// The encoding byte is inverted: 0 asks for automatic encoding, 1 turns it off. `eccl` and `size`
// are not checked here.
bool pdf417Header(bool truncated, bool autoEncoding, int eccl, int size, size_t length,
                  Bytes* header) {
  if (length > 0xFFFF) return false;
  *header = {0x1D, 0x51, 0x02, uint8_t(truncated ? 1 : 0), uint8_t(autoEncoding ? 0 : 1),
             uint8_t(eccl), uint8_t(size)};
  foundation::appendLE16(*header, uint16_t(length));
  return true;
}

bool qrCodeSizeValid(int size) {
  return size == 1 || size == 4 || size == 6 || size == 8 || size == 10 || size == 12 ||
         size == 14;
}

// Size comes before `eccl` here, the reverse of the PDF417 header. The size is not checked;
// `qrCodeSizeValid` does that.
bool qrCodeHeader(int size, int eccl, size_t length, Bytes* header) {
  if (length > 0xFFFF) return false;
  *header = {0x1D, 0x51, 0x06, uint8_t(size), uint8_t(eccl)};
  foundation::appendLE16(*header, uint16_t(length));
  return true;
}

// Takes one byte per dot, any nonzero value being a set dot. An incomplete last row is dropped,
// dots past `lineSize` bytes are cut off, and a wider line is padded with zero bits.
Bytes packRows(const Bytes& dots, int rowDots, int lineSize, bool reversed) {
  if (rowDots <= 0 || lineSize <= 0) return {};
  const size_t rows = dots.size() / size_t(rowDots);
  Bytes out(rows * size_t(lineSize), 0);
  for (size_t y = 0; y < rows; ++y) {
    const uint8_t* row = dots.data() + y * size_t(rowDots);
    uint8_t* dst = out.data() + y * size_t(lineSize);
    for (int x = 0; x < rowDots && x / 8 < lineSize; ++x) {
      if (!row[x]) continue;
      // `reversed` puts the leftmost dot in the top bit. Dot 9 lands in byte 1, as 0x40 when
      // reversed and 0x02 otherwise.
      dst[x / 8] |= uint8_t(1u << (reversed ? 7 - x % 8 : x % 8));
    }
  }
  return out;
}

// Run-length coding where a byte of 0xC1 or more is a count plus 0xC0, followed by the value. Runs
// stop at 63 because 0xC0 + 63 is 0xFF: 100 equal bytes become a run of 63 and one of 37. Runs may
// cross from one row into the next.
Bytes compressBand(const uint8_t* data, size_t length) {
  Bytes out;
  out.reserve(length + length / 8 + 2);
  size_t i = 0;
  while (i < length) {
    size_t run = 1;
    while (i + run < length && run < 63 && data[i + run] == data[i]) ++run;
    if (run >= 2) {
      out.push_back(uint8_t(0xC0 + run));
      // A lone byte from 0xC0 up would look like a count, so it goes out as a run of one: 00 00 00
      // C5 becomes C3 00 C1 C5. Data made of such bytes doubles in size.
      out.push_back(data[i]);
    } else if (data[i] >= 0xC0) {
      out.push_back(0xC1);
      out.push_back(data[i]);
    } else {
      out.push_back(data[i]);
    }
    i += run;
  }
  return out;
}

// The inverse of `compressBand`. It returns false when the data ends right after a count, and
// `out` then holds what was expanded up to there.
bool expandBand(const uint8_t* data, size_t length, Bytes* out) {
  out->clear();
  for (size_t i = 0; i < length; ++i) {
    if (data[i] >= 0xC1) {
      if (i + 1 >= length) return false;
      out->insert(out->end(), size_t(data[i] - 0xC0), data[i + 1]);
      ++i;
    } else {
      out->push_back(data[i]);
    }
  }
  return true;
}

// Line size and row count are one byte each here, so both must stay within 255.
Bytes makerBandHeader(int align, int lineSize, int rows) {
  return {0x1B, 0x61, uint8_t(align), 0x1B, 0x2A, 0x12, uint8_t(lineSize), uint8_t(rows), 0x00};
}

Bytes genericBand(int align, int lineSize, const uint8_t* rows, size_t length) {
  Bytes out = {0x1B, 0x61, uint8_t(align), 0x1D, 0x76, 0x30, 0x00};
  foundation::appendLE16(out, uint16_t(lineSize));
  out.insert(out.end(), {uint8_t(kBandRows), 0x00});
  // The header announces `kBandRows` rows whatever was passed, so a short last band is filled up
  // with blank rows and surplus bytes are dropped. Otherwise the printer would take the bytes that
  // follow as image data.
  const size_t band = size_t(lineSize) * kBandRows;
  const size_t n = std::min(length, band);
  out.insert(out.end(), rows, rows + n);
  out.insert(out.end(), band - n, 0);
  return out;
}

namespace {
// Keeps the low 16 bits of each value, so negative or larger numbers wrap.
void append4(Bytes& out, int a, int b, int c, int d) {
  for (int v : {a, b, c, d}) foundation::appendLE16(out, uint16_t(v));
}
}  // namespace

Bytes pageWorkingAreaCommand(int left, int top, int width, int height, int orientation) {
  Bytes out = {0x1B, 0x57};
  append4(out, left, top, width, height);
  out.insert(out.end(), {0x1D, 0x54, uint8_t(orientation)});
  return out;
}

Bytes pageFillCommand(int left, int top, int width, int height, int color) {
  Bytes out = {0x1D, 0x52};
  append4(out, left, top, width, height);
  out.push_back(uint8_t(color));
  return out;
}

// The colour is sent before the frame width, the reverse of the parameter order.
Bytes pageFrameCommand(int left, int top, int width, int height, int frameWidth, int color) {
  Bytes out = {0x1D, 0x58};
  append4(out, left, top, width, height);
  out.push_back(uint8_t(color));
  out.push_back(uint8_t(frameWidth));
  return out;
}

Bytes pagePositionCommand(int left, int top) {
  Bytes out = {0x1B, 0x24};
  foundation::appendLE16(out, uint16_t(left));
  out.insert(out.end(), {0x1D, 0x24});
  foundation::appendLE16(out, uint16_t(top));
  return out;
}

// A page coordinate worked out in 64 bits, put back into an int (a caller's INT_MAX and
// INT_MIN meet sums and differences here).
static int toCoord(int64_t v) { return int(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); }

// Maps an area given in the rotated page's coordinates to the paper's, in place. A size below 1
// asks for the rest of the page. With another orientation and `rotateCoords` off, the values pass
// through unchanged.
void rotateCoords(const PageGeometry& g, int* left, int* top, int* width, int* height) {
  const int64_t MW = g.maxWidth, MH = g.maxHeight, PW = g.paperWidth, H = g.height;
  int64_t l = *left, t = *top, w = *width, h = *height;
  const auto store = [&] {
    *left = toCoord(l);
    *top = toCoord(t);
    *width = toCoord(w);
    *height = toCoord(h);
  };
  if (g.orientation == 0 || !g.rotateCoords) {
    if (g.orientation == 0) {
      if (w < 1 || l + w > MW) w = MW - l;
      if (h < 1 || t + h > MH) h = MH - t;
    }
    return store();
  }
  if (g.orientation == 2) {
    if (w < 1 || l + w > MW) w = MW - l;
    if (h < 1 || t + h > H) h = H - t;
    // Half a turn measures from the opposite edges: on paper 384 wide and 600 high, left 10, top
    // 20, 100 by 50 becomes left 274, top 530.
    l = PW - l - w;
    t = H - t - h;
  } else if (g.orientation == 3) {
    if (w < 1 || l + w > MH) w = MH - l;
    if (h < 1 || t + h > PW) h = PW - t;
    // A quarter turn swaps the axes, and `l` is overwritten before `t` needs it. With paper width
    // 384, left 10, top 20, 100 by 50 becomes left 314, top 10, 50 by 100.
    const int64_t oldLeft = l;
    l = PW - t - h;
    t = oldLeft;
    std::swap(w, h);
  } else if (g.orientation == 1) {
    if (w < 1 || l + w > MH) w = H - l;
    if (h < 1 || t + h > PW) h = PW - t;
    const int64_t oldLeft = l, oldTop = t;
    l = oldTop;
    t = H - oldLeft - w;
    std::swap(w, h);
  }
  store();
}

// Lays out the cells row by row, cell i in column i modulo the column count. All refusals come
// before the first write, so on false `out` is untouched.
bool tableCommands(const TableLayout& table, int pageWidth, Bytes* out) {
  const size_t ncols = table.columns.size();
  if (ncols == 0) return false;
  std::vector<int> widths(ncols);
  for (size_t c = 0; c < ncols; ++c) widths[c] = std::max(0, table.columns[c].width);
  for (size_t i = 0; i < table.cells.size(); ++i) {
    const TableCell& cell = table.cells[i];
    // The 2 extra leave one unit free on either side of the text, which the alignment below relies
    // on.
    const int w = int(cell.text.size()) * getFontSize(cell.font, cell.style, 0, false) + 2;
    widths[i % ncols] = std::max(widths[i % ncols], w);
  }
  // Summed in 64 bits: columns as wide as an int can say are wider than any page, together
  // too.
  int64_t sum = 0;
  for (size_t c = 0; c < ncols; ++c) {
    sum += widths[c];
    if (c + 1 < ncols && (table.columns[c].flags & 2)) sum += 1;
  }
  if (table.flags & 2) sum += 2;
  if (sum > pageWidth) return false;
  int tableWidth = int(sum);
  int stretchable = 0;
  for (const auto& col : table.columns) stretchable += (col.flags & 4) ? 0 : 1;
  if (stretchable > 0) {
    // Spare width is shared among columns without flag 4, one unit less than the share each, so
    // the table never outgrows the page: 200 on a page of 384 with two such columns gives 91 each,
    // 382 in all.
    const int share = (pageWidth - tableWidth) / stretchable;
    if (share > 1)
      for (size_t c = 0; c < ncols; ++c)
        if (!(table.columns[c].flags & 4)) {
          widths[c] += share - 1;
          tableWidth += share - 1;
        }
  }
  std::vector<int> starts(ncols);
  int x = (table.flags & 2) ? 1 : 0;
  for (size_t c = 0; c < ncols; ++c) {
    starts[c] = x;
    x += widths[c] + ((table.columns[c].flags & 2) ? 1 : 0);
  }

  Bytes& o = *out;
  o = {0x13, 0x41, 0x13, 0x01, 0x4D, 0x13, 0x2B, 0x13, 0x43, 0x13, 0x4C, 0x00};
  foundation::appendLE16(o, uint16_t(tableWidth));
  const Bytes delimiter = {0x13, 0x41, 0x13, 0x50};
  if (table.flags & 1) o.insert(o.end(), delimiter.begin(), delimiter.end());
  // Rounded up, so a last row may be short: 7 cells in 3 columns make 3 rows.
  const size_t rows = (table.cells.size() + ncols - 1) / ncols;
  bool italic = false;
  for (size_t r = 0; r < rows; ++r) {
    o.insert(o.end(), {0x13, 0x42, 0x13, 0x43});
    int rowHeight = 0;
    for (size_t c = 0; c < ncols && r * ncols + c < table.cells.size(); ++c) {
      const TableCell& cell = table.cells[r * ncols + c];
      TextState s;
      s.font = cell.font;
      s.style = cell.style;
      const int textWidth = int(cell.text.size()) * getFontSize(cell.font, cell.style, 0, false);
      // In a column starting at 0 and 100 wide, text 60 wide starts at 1 on the left, 20 centred
      // and 39 on the right.
      int at = starts[c] + 1;
      if (cell.alignment == kAlignCenter) at = starts[c] + (widths[c] - textWidth) / 2;
      if (cell.alignment == kAlignRight) at = starts[c] + (widths[c] - textWidth) - 1;
      o.insert(o.end(), {0x1B, 0x24});
      foundation::appendLE16(o, uint16_t(std::max(0, at)));
      const bool cellItalic = (cell.style & kStyleItalic) != 0;
      // Italic is sent only when it changes, so it carries over cells and rows and has to be
      // switched off after the last one.
      if (cellItalic != italic) {
        o.insert(o.end(), {0x1B, 0x49, uint8_t(cellItalic ? 1 : 0)});
        italic = cellItalic;
      }
      TextEscapes::standard().addAll(o, s);
      o.insert(o.end(), cell.text.begin(), cell.text.end());
      rowHeight = std::max({rowHeight, cell.rowHeight, getFontSize(cell.font, cell.style, 0, true)});
    }
    // The row ends with its height: 0x13 0x46 n.
    o.insert(o.end(), {0x13, 0x46, uint8_t(std::clamp(rowHeight, 1, 255))});
    if (r < table.delimiterAfter.size() && table.delimiterAfter[r])
      o.insert(o.end(), delimiter.begin(), delimiter.end());
  }
  if (table.flags & 1) o.insert(o.end(), delimiter.begin(), delimiter.end());
  o.insert(o.end(), {0x13, 0x2D});
  if (italic) o.insert(o.end(), {0x1B, 0x49, 0x00});
  // Ends with the escapes of a default `TextState`, so the last cell's font and style do not carry
  // into later text.
  TextEscapes::standard().addAll(o, TextState{});
  return true;
}

}  // namespace kestra::printer
