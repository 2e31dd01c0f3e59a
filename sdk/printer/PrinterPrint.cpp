// Text, paper, barcodes, images, page mode and tables.
#include "sdk/foundation/Dithering.h"
#include "sdk/foundation/KXErrors.h"
#include "sdk/printer/PrinterImpl.h"
#include "sdk/printer/PrinterModels.h"

namespace kestra {

using foundation::Bytes;

namespace {
// Writes one block to the print channel; the printing commands below all go out through it. A
// timeout of 10 applies unless the caller gives its own, as loadLogo does.
bool send(Printer& p, const Bytes& b, Error* error, double timeout = 10) {
  return p.prnWrite(b.data(), printer::kChannelPrint, b.size(), timeout, error);
}
}  // namespace

// ---- Text ------------------------------------------------------------------------------------

bool Printer::printText(const std::string& text, int encoding, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (text.empty()) return true;
  Bytes prepared;
  if (!printer::prepareText(text, encoding, &prepared))
    return Impl::fail(error, kErrorInvalidParameter, "String conversion failed");
  PrinterShared& shared = PrinterShared::get();
  // The lock covers sending as well as layout, because layoutText hands over its runs one by one
  // while it works on the shared text state. A second printText therefore waits until this one has
  // finished and cannot mix its runs in. The mutex is not recursive, so nothing reached from send
  // may call printText.
  std::lock_guard<std::mutex> lock(shared.textMutex);
  int most = 0;
  const bool ok = printer::layoutText(
      prepared, encoding, shared.pagewidth, shared.text, printer::TextEscapes::standard(),
      [&](const Bytes& run) { return send(*this, run, error); }, &most);
  KXUNISDKGlobals::LOG("MAXWORDS: %d", most);
  return ok;
}

bool Printer::printText(const std::string& text, Error* error) {
  return printText(text, printer::kEncodingWindows1252, error);
}

bool Printer::printDelimiter(int character, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  PrinterShared& shared = PrinterShared::get();
  {
    std::lock_guard<std::mutex> lock(shared.textMutex);
    shared.text.reset();
  }
  return send(*this, printer::delimiterLine(uint8_t(character), shared.pagewidth), error);
}

bool Printer::setLineSpace(int space, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (space < 0 || space > 255) return Impl::fail(error, kErrorInvalidParameter, "Invalid linespace (0-255)");
  // Stored before the write, so the value stands even if the send fails. tableCreate takes it as
  // the starting row height, and printImage and tablePrint read it to restore the spacing
  // afterwards.
  PrinterShared::get().text_linespace = space;
  if (space == 0) return true;
  return send(*this, {0x1B, 0x33, uint8_t(space)}, error);
}

bool Printer::setLeftMargin(int margin, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (margin < 0 || margin > 370) return Impl::fail(error, kErrorInvalidParameter, "Invalid margin (0-370)");
  d_->margin = margin;
  // The margin goes out low byte first: 370 becomes 0x72, 0x01.
  return send(*this, {0x1D, 0x4C, uint8_t(margin), uint8_t(margin >> 8)}, error);
}

bool Printer::prnSetCodepage(int codepage, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  Bytes cmd;
  if (!printer::codepageCommand(d_->printer, codepage, &cmd))
    return Impl::fail(error, kErrorUnsupported, KXErrors::getErrorDescription(kErrorUnsupported));
  return send(*this, cmd, error);
}

// ---- Paper and settings ---------------------------------------------------------------------

bool Printer::selfTest(bool shortTest, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  return send(*this, shortTest ? Bytes{0x1B, 0x2E} : Bytes{0x1B, 0x54}, error);
}

bool Printer::turnOff(Error* error) {
  return send(*this, {0x1B, 0x2B}, error) && flushCache(error);
}

bool Printer::feedPaper(int dots, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (dots < 0 || dots > printer::kMaxFeedDots) return Impl::fail(error, kErrorInvalidParameter, "Inlid number of lines to feed");
  const Bytes b = printer::feedCommands(dots, PrinterShared::get().feedlines, d_->infoCopy().labelModeActive);
  return b.empty() || send(*this, b, error);
}

bool Printer::feedPaperTemporary(int dots, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (dots < 0 || dots > 255)
    return Impl::fail(error, kErrorInvalidParameter, "Inlid number of lines to feed");
  // Zero asks for the shared default feed. The command carries one byte, so a default of 300 is
  // cut to 255 rather than wrapping to 44.
  const int n = dots == 0 ? std::clamp(int(PrinterShared::get().feedlines), 0, 255) : dots;
  return send(*this, {0x1B, 0x6F, uint8_t(n)}, error) && flushCache(error);
}

bool Printer::retractPaper(Error* error) {
  const auto held = foundation::CallerHold::of(this);
  return send(*this, {0x1B, 0x69}, error) && flushCache(error);
}

bool Printer::beep(Error* error) { return send(*this, {0x07}, error); }

bool Printer::setDensity(int percent, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (percent < 50 || percent > 200)
    return Impl::fail(error, kErrorInvalidParameter, "Density level must be between 50 and 200 percent");
  // The range is checked first, so a bad percentage fails whatever the model. A class without
  // density control, such as 8 or 10, then reports success and sends nothing.
  if (!printer::supportsDensity(d_->printer)) return true;
  return send(*this, {0x1B, 0x59, printer::densityStep(percent)}, error);
}

bool Printer::printLogo(int mode, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (mode < 0 || mode > 3) return Impl::fail(error, kErrorInvalidParameter, "Invalid mode specified");
  return send(*this, {0x1D, 0x2F, uint8_t(mode)}, error);
}

// ---- Barcodes --------------------------------------------------------------------------------

bool Printer::setBarcodeSettings(int scale, int height, int hriPosition, int hriFont, int align,
                                 Error* error) {
  // The values are only checked and stored here; they reach the printer with the next barcode,
  // through sendBarcodeSettings.
  if (scale < 2 || scale > 4)
    return Impl::fail(error, kErrorInvalidParameter, "Barcode scale can be between 2 and 4");
  if (height < 1 || height > 255)
    return Impl::fail(error, kErrorInvalidParameter, "Barcode height can be between 1 and 255");
  if (hriPosition < 0 || hriPosition > 3)
    return Impl::fail(error, kErrorInvalidParameter,
                      "HRI position can be BAR_TEXT_NONE, BAR_TEXT_ABOVE, BAR_TEXT_BELO or BAR_TEXT_BOTH");
  if (align < 0 || align > 2)
    return Impl::fail(error, kErrorInvalidParameter,
                      "Aligning can be ALIGN_LEFT, ALIGN_CENTER or ALIGN_RIGHT");
  // The fields are replaced together under the lock, so a barcode printed on another thread gets
  // either the old set or the new one, never a mixture.
  std::lock_guard<std::mutex> lock(d_->barMutex);
  // The alignment comes before the font here, unlike in the parameter list. Any font other than 1
  // is stored as 0.
  d_->bar = {uint8_t(scale), uint8_t(height), uint8_t(hriPosition), uint8_t(align),
             uint8_t(hriFont == 1 ? 1 : 0)};
  return true;
}

bool Printer::setBarcodeSettings(int scale, int height, int hriPosition, int align, Error* error) {
  return setBarcodeSettings(scale, height, hriPosition, 0, align, error);
}

namespace {
// Copies the settings under the lock and sends the copy after releasing it, so a slow write does
// not block setBarcodeSettings. Each barcode sends them again, ahead of its own header.
bool sendBarcodeSettings(Printer& p, Printer::Impl& d, Error* error) {
  printer::BarcodeSettings s;
  {
    std::lock_guard<std::mutex> lock(d.barMutex);
    s = d.bar;
  }
  return send(p, printer::barcodeSettingsCommand(s), error);
}
}  // namespace

bool Printer::printBarcode(int type, const Bytes& barcode, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  Bytes header;
  // The header is built before any write, so a refused type or length leaves the printer
  // untouched.
  if (!printer::barcodeHeader(type, barcode, &header))
    return Impl::fail(error, kErrorInvalidParameter, "Invalid barcode type or barcode length");
  // Settings, header and data must go in this order, as the header announces the data that
  // follows. The first failed write stops the rest.
  return sendBarcodeSettings(*this, *d_, error) && send(*this, header, error) &&
         send(*this, barcode, error);
}

bool Printer::printBarcodePDF417(const Bytes& barcode, bool truncated, bool autoEncoding, int eccl,
                                 int size, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (eccl < 0 || eccl > 9) return Impl::fail(error, kErrorInvalidParameter, "Invalid argument: eccl");
  if (size < 0 || size > 15) return Impl::fail(error, kErrorInvalidParameter, "Invalid argument: size");
  Bytes header;
  if (barcode.empty() || !printer::pdf417Header(truncated, autoEncoding, eccl, size, barcode.size(), &header))
    return Impl::fail(error, kErrorInvalidParameter, "Invalid argument: barcode");
  return sendBarcodeSettings(*this, *d_, error) && send(*this, header, error) &&
         send(*this, barcode, error);
}

bool Printer::printBarcodeQRCode(const Bytes& barcode, int eccl, int size, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (!printer::qrCodeSizeValid(size))
    return Impl::fail(error, kErrorInvalidParameter, "Invalid argument: size");
  if (eccl < 0 || eccl > 4) return Impl::fail(error, kErrorInvalidParameter, "Invalid argument: eccl");
  Bytes header;
  if (barcode.empty() || !printer::qrCodeHeader(size, eccl, barcode.size(), &header))
    return Impl::fail(error, kErrorInvalidParameter, "Invalid argument: barcode");
  return sendBarcodeSettings(*this, *d_, error) && send(*this, header, error) &&
         send(*this, barcode, error);
}

// ---- Images ----------------------------------------------------------------------------------

namespace {
// The image as packed rows of `*lineSize` bytes; nothing for an image of no size.
std::optional<Bytes> imageRows(const KXImage& image, int align, bool reversed, int* lineSize, int* rows) {
  int rowLength = 0;
  const auto dots = getDitheredData(image, align, PrinterShared::get().pagewidth, &rowLength);
  // A row length of zero must stop here, because the row count divides by it.
  if (!dots || rowLength <= 0) return std::nullopt;
  // `dots` has one element per dot, while `rowLength` counts packed bytes: a rowLength of 48 is
  // 384 dots, and 38400 elements then make 100 rows.
  const int rowDots = rowLength * 8;
  *lineSize = rowLength;
  *rows = int(dots->size() / size_t(rowDots));
  return printer::packRows(*dots, rowDots, rowLength, reversed);
}
}  // namespace

bool Printer::loadLogo(const KXImage& image, int align, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  int lineSize = 0, rows = 0;
  const auto packed = imageRows(image, align, printer::logoReversed(d_->printer), &lineSize, &rows);
  if (!packed) return Impl::fail(error, kErrorInvalidParameter, "Invalid image");
  // Both sizes travel as single bytes, so the limit is 255 bytes across, or 2040 dots, and 255
  // rows.
  if (lineSize > 255 || rows > 255)
    return Impl::fail(error, kErrorInvalidParameter, "Image too big for a logo");
  return send(*this, {0x1D, 0x2A, uint8_t(lineSize), uint8_t(rows)}, error, 5) &&
         send(*this, *packed, error, 5);
}

bool Printer::printImage(const KXImage& image, int align, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  // Held for the whole image, so that a second printImage on this printer cannot place its bands
  // between these.
  std::lock_guard<std::mutex> lock(d_->printLock);
  const bool generic = d_->escpos;
  int lineSize = 0, rows = 0;
  const auto packed = imageRows(image, align, generic, &lineSize, &rows);
  if (!packed) return Impl::fail(error, kErrorInvalidParameter, "Invalid image");
  if (lineSize > 255 && !generic) return Impl::fail(error, kErrorInvalidParameter, "Image too wide");
  // Read before setLineSpace(1), which overwrites the stored value.
  const int savedSpace = PrinterShared::get().text_linespace;
  if (!generic && !setLineSpace(1, error)) return false;
  bool ok = true;
  // Each pass sends up to kBandRows rows and the last takes what remains. The data is found by
  // row: with 48 bytes to a line, row 24 starts at byte 1152. The loop ends at the first failed
  // write.
  for (int y = 0; y < rows && ok; y += printer::kBandRows) {
    const int band = std::min(printer::kBandRows, rows - y);
    const uint8_t* data = packed->data() + size_t(y) * size_t(lineSize);
    const size_t length = size_t(band) * size_t(lineSize);
    if (generic) {
      ok = send(*this, printer::genericBand(align, lineSize, data, length), error);
    } else {
      // This path sends a header first and then the compressed rows closed by a line feed; the
      // generic path puts header and rows into one block.
      Bytes z = printer::compressBand(data, length);
      z.push_back(10);
      ok = send(*this, printer::makerBandHeader(align, lineSize, band), error) && send(*this, z, error);
    }
  }
  // The old spacing is put back even after a failure. In that case no error object is passed, so
  // the message of the failed band is not overwritten.
  if (!generic) setLineSpace(savedSpace, ok ? error : nullptr);
  return ok;
}

// ---- Page mode -------------------------------------------------------------------------------

namespace {
constexpr const char* kNoPageMode = "The conencted printer does not support page mode";
}

bool Printer::pageIsSupported() { return d_->infoCopy().pageModeSupported; }

// Sends nothing: the flag is read by pageSetWorkingArea. pageStart clears it, so it has to be set
// after the page is started.
bool Printer::pageSetCoordinatesTranslation(bool on, Error* error) {
  if (!pageIsSupported()) return Impl::fail(error, kErrorUnsupported, kNoPageMode);
  d_->pageRotateCoords = on;
  return true;
}

bool Printer::pageSetLabelHeight(int height, Error* error) {
  if (!pageIsSupported()) return Impl::fail(error, kErrorUnsupported, kNoPageMode);
  // The shared page height is the limit. pageStart sets it and pageEnd returns it to 0, after
  // which no height is accepted until it is set again.
  if (height < 1 || height > PrinterShared::get().pageheight)
    return Impl::fail(error, kErrorInvalidParameter, "Invalid argument: height");
  // From now on this height takes the place of the shared page height in pageSetWorkingArea;
  // pageStart does not clear it.
  d_->labelHeight = height;
  return true;
}

bool Printer::pageStart(Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (!pageIsSupported()) return Impl::fail(error, kErrorUnsupported, kNoPageMode);
  const KXPrinterInfo info = d_->infoCopy();
  // Each page starts from the printer's full height, orientation 0 and untranslated coordinates,
  // whatever the page before it used.
  PrinterShared::get().pageheight = info.maxPageModeHeightPx;
  d_->pageorientation = 0;
  d_->pageRotateCoords = false;
  Bytes b = {0x1B, 0x4C};
  const Bytes area = printer::pageWorkingAreaCommand(0, 0, info.paperWidthPx, info.maxPageModeHeightPx, 0);
  b.insert(b.end(), area.begin(), area.end());
  return send(*this, b, error);
}

bool Printer::pagePrint(Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (!pageIsSupported()) return Impl::fail(error, kErrorUnsupported, kNoPageMode);
  return send(*this, {0x1D, 0x5A}, error);
}

bool Printer::pageEnd(Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (!pageIsSupported()) return Impl::fail(error, kErrorUnsupported, kNoPageMode);
  const bool ok = send(*this, {0x1D, 0x55}, error);
  // The shared page size is put back even when the write failed, so text printed afterwards is
  // laid out for the full paper width again.
  PrinterShared::get().pagewidth = d_->infoCopy().paperWidthPx;
  PrinterShared::get().pageheight = 0;
  return ok;
}

bool Printer::pageSetWorkingArea(int left, int top, int width, int heigth, int orientation, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (!pageIsSupported()) return Impl::fail(error, kErrorUnsupported, kNoPageMode);
  if (orientation < -1 || orientation > 3)
    return Impl::fail(error, kErrorInvalidParameter, "Invalid orientation specified");
  // -1, which the shorter overload passes, keeps the orientation last set.
  if (orientation != -1) d_->pageorientation = orientation;
  const KXPrinterInfo info = d_->infoCopy();
  printer::PageGeometry g;
  g.maxWidth = info.maxPageModeWidthPx;
  g.maxHeight = info.maxPageModeHeightPx;
  g.paperWidth = info.paperWidthPx;
  // A height from pageSetLabelHeight goes before the shared page height; 0 or less means that it
  // is not used.
  g.height = d_->labelHeight > 0 ? d_->labelHeight.load() : PrinterShared::get().pageheight.load();
  g.orientation = d_->pageorientation;
  g.rotateCoords = d_->pageRotateCoords;
  KXUNISDKGlobals::LOG("PRN(%d):orig: %d,%d,%d,%d", d_->index, left, top, width, heigth);
  printer::rotateCoords(g, &left, &top, &width, &heigth);
  KXUNISDKGlobals::LOG("PRN(%d):rotated: %d,%d,%d,%d", d_->index, left, top, width, heigth);
  // The area is cut to the paper only when no translation is in effect: a width of 600 on 384 dot
  // paper becomes 384. With translation on and an orientation other than 0, the values go on as
  // rotateCoords left them.
  if (!(g.rotateCoords && g.orientation != 0)) {
    width = std::min(width, info.paperWidthPx);
    heigth = std::min(heigth, info.maxPageModeHeightPx);
  }
  // Negative values become 0 one by one; a left edge of -10 with a width of 100 gives 0 and 100,
  // not 0 and 90.
  return send(*this, printer::pageWorkingAreaCommand(std::max(0, left), std::max(0, top), std::max(0, width),
                                                     std::max(0, heigth), g.orientation),
              error);
}

bool Printer::pageSetWorkingArea(int left, int top, int width, int height, Error* error) {
  return pageSetWorkingArea(left, top, width, height, -1, error);
}

bool Printer::pageFillRectangle(int color, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (!pageIsSupported()) return Impl::fail(error, kErrorUnsupported, kNoPageMode);
  if (color < 0 || color > 2) return Impl::fail(error, kErrorInvalidParameter, "Invalid color specified");
  return send(*this, {0x1B, 0x46}, error);
}

bool Printer::pageFillRectangle(int left, int top, int width, int height, int color, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (!pageIsSupported()) return Impl::fail(error, kErrorUnsupported, kNoPageMode);
  if (color < 0 || color > 2) return Impl::fail(error, kErrorInvalidParameter, "Invalid color specified");
  return send(*this, printer::pageFillCommand(left, top, width, height, color), error);
}

bool Printer::pageRectangleFrame(int left, int top, int width, int height, int frameWidth, int color,
                                 Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (!pageIsSupported()) return Impl::fail(error, kErrorUnsupported, kNoPageMode);
  if (frameWidth < 1 || frameWidth > 64)
    return Impl::fail(error, kErrorInvalidParameter, "Invalid frame width specified");
  if (color < 0 || color > 2) return Impl::fail(error, kErrorInvalidParameter, "Invalid color specified");
  return send(*this, printer::pageFrameCommand(left, top, width, height, frameWidth, color), error);
}

bool Printer::pageSetRelativePositionLeft(int left, int top, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (!pageIsSupported()) return Impl::fail(error, kErrorUnsupported, kNoPageMode);
  return send(*this, printer::pagePositionCommand(left, top), error);
}

// ---- Tables ----------------------------------------------------------------------------------

bool Printer::tableIsSupported() { return printer::supportsTables(d_->printer, d_->fwver); }

// Drops whatever table was being built and starts an empty one. The row height begins at the
// current line spacing: after setLineSpace(30), cells are 30 high until tableSetRowHeight changes
// it. The table lives in PrinterShared, so it is not tied to this printer object.
bool Printer::tableCreate(int flags, Error* error) {
  if (!tableIsSupported())
    return Impl::fail(error, kErrorUnsupported, KXErrors::getErrorDescription(kErrorUnsupported));
  PrinterShared& s = PrinterShared::get();
  std::lock_guard<std::mutex> lock(s.tableMutex);
  s.table = printer::TableLayout{};
  s.table.flags = flags;
  s.tblrowheight = s.text_linespace;
  return true;
}

bool Printer::tableCreate(Error* error) { return tableCreate(3, error); }

bool Printer::tableAddColumn(int width, int style, int alignment, int flags, Error* error) {
  PrinterShared& s = PrinterShared::get();
  std::lock_guard<std::mutex> lock(s.tableMutex);
  if (int(s.table.columns.size()) >= printer::kTableMaxColumns)
    return Impl::fail(error, kErrorInvalidParameter, "Maximum number of columns reached");
  s.table.columns.push_back({width, style, alignment, flags});
  return true;
}

bool Printer::tableAddColumn(int width, int style, int alignment, Error* error) {
  return tableAddColumn(width, style, alignment, 2, error);
}
bool Printer::tableAddColumn(int width, Error* error) { return tableAddColumn(width, 0, 0, 2, error); }

namespace {
// Shared by the tableAddCell overloads: an absent style or alignment is taken from the cell's
// column, and an absent font becomes 0.
bool addCell(const std::string& text, std::optional<int> font, std::optional<int> style,
             std::optional<int> alignment, Error* error) {
  PrinterShared& s = PrinterShared::get();
  std::lock_guard<std::mutex> lock(s.tableMutex);
  auto& t = s.table;
  if (t.columns.empty())
    return Printer::Impl::fail(error, kErrorInvalidParameter, "There is no column added");
  if (int(t.cells.size()) >= printer::kTableMaxCells)
    return Printer::Impl::fail(error, kErrorInvalidParameter, "Maximum number of cells reached");
  // Cells fill the table row by row. With 3 columns and 7 cells already stored, 7 % 3 selects the
  // second column of the third row. Adding a column after the first cells would shift which column
  // each later cell belongs to.
  const auto& col = t.columns[t.cells.size() % t.columns.size()];
  printer::TableCell c;
  c.font = font.value_or(0);
  c.style = style.value_or(col.style);
  c.alignment = alignment.value_or(col.alignment);
  Bytes ascii;
  printer::encodeText(text, printer::kEncodingASCII, &ascii);
  // The text is cut after conversion, so the limit counts encoded bytes. Longer text is shortened
  // without an error.
  c.text.assign(ascii.begin(), ascii.begin() + long(std::min(ascii.size(), printer::kTableMaxText)));
  // Each cell keeps the height in force when it was added, so a later tableSetRowHeight changes
  // only the cells after it.
  c.rowHeight = s.tblrowheight;
  t.cells.push_back(std::move(c));
  return true;
}
}  // namespace

bool Printer::tableAddCell(const std::string& text, int font, int style, int alignment, Error* error) {
  return addCell(text, font, style, alignment, error);
}
bool Printer::tableAddCell(const std::string& text, int font, int style, Error* error) {
  return addCell(text, font, style, std::nullopt, error);
}
bool Printer::tableAddCell(const std::string& text, int font, Error* error) {
  return addCell(text, font, std::nullopt, std::nullopt, error);
}
bool Printer::tableAddCell(const std::string& text, Error* error) {
  return addCell(text, std::nullopt, std::nullopt, std::nullopt, error);
}

bool Printer::tableAddDelimiter(Error* error) {
  PrinterShared& s = PrinterShared::get();
  std::lock_guard<std::mutex> lock(s.tableMutex);
  auto& t = s.table;
  if (t.columns.empty()) return Impl::fail(error, kErrorInvalidParameter, "There is no column added");
  // The delimiter goes after the row of the last cell: with 3 columns, 3 cells give (3 - 1) / 3 =
  // 0 and 4 cells give row 1. A table without cells is handled apart, because the unsigned
  // subtraction would wrap.
  const size_t row = t.cells.empty() ? 0 : (t.cells.size() - 1) / t.columns.size();
  if (t.delimiterAfter.size() <= row) t.delimiterAfter.resize(row + 1, false);
  t.delimiterAfter[row] = true;
  return true;
}

bool Printer::tableSetRowHeight(int height, Error* error) {
  if (height < 1 || height > 255) return Impl::fail(error, kErrorInvalidParameter, "Invalid row height");
  PrinterShared& s = PrinterShared::get();
  std::lock_guard<std::mutex> lock(s.tableMutex);
  s.tblrowheight = height;
  return true;
}

bool Printer::tablePrint(Error* error) {
  const auto held = foundation::CallerHold::of(this);
  PrinterShared& s = PrinterShared::get();
  printer::TableLayout t;
  {
    std::lock_guard<std::mutex> lock(s.tableMutex);
    if (s.table.columns.empty()) return Impl::fail(error, kErrorInvalidParameter, "There is no column added");
    // An unfinished last row is filled with empty cells: 4 cells in 3 columns become 6. The column
    // check above also keeps the remainder from dividing by zero.
    while (s.table.cells.size() % s.table.columns.size() != 0) {
      printer::TableCell c;
      c.rowHeight = s.tblrowheight;
      s.table.cells.push_back(c);
    }
    t = s.table;
  }
  Bytes out;
  // A table that is too wide returns before anything is sent or cleared; the shared table keeps
  // its cells, the added empty ones included.
  if (!printer::tableCommands(t, s.pagewidth, &out))
    return Impl::fail(error, kErrorInvalidParameter, "Table width exceeds the printable width");
  // The spacing set before the table comes back after it (setting 1 for the table replaces
  // the stored value, so it is read first).
  const int space = s.text_linespace;
  const bool ok = setLineSpace(1, error) && send(*this, out, error);
  {
    // Columns, cells and delimiters go even if printing failed, while the flags and the row height
    // are left as they are.
    std::lock_guard<std::mutex> lock(s.tableMutex);
    s.table.columns.clear();
    s.table.cells.clear();
    s.table.delimiterAfter.clear();
  }
  // No error object is passed, so `error` still describes the printing itself.
  setLineSpace(space, nullptr);
  return ok;
}

}  // namespace kestra
