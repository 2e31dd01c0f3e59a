// The sleeve's unsolicited events: barcodes, scan buttons, magnetic cards, UHF tags and
// debug text, turned into delegate calls on the main queue. Encrypted-head, EMV kernel and
// contactless-pass events go on to PellanSecureEvents.cpp.

#include "platform/foundation/MainQueue.h"
#include "sdk/sleeve/Pellan.h"
#include "sdk/sleeve/PellanImpl.h"
#include "sdk/sleeve/PellanModels.h"

namespace kestra {

namespace {

void wipe(Bytes& b) { foundation::secureClear(b); }

// Overwrites the values in both maps; the keys are fixed track names and hold no card data.
void wipe(KXTrackDictionary& tracks) {
  for (auto& [key, text] : tracks.texts) foundation::secureClear(text);
  for (auto& [key, bytes] : tracks.bytes) foundation::secureClear(bytes);
}

}  // namespace

// Takes one record: channel, code, two status bytes, then the payload. The channel and code choose
// a branch, which checks the payload length for itself before reading from it. The record is
// passed by value, so the wipe at the end clears this method's own copy and not a buffer the
// caller may still hold.
void Pellan::processData(Bytes r) {
  const auto held = foundation::CallerHold::of(this);
  // Done before any check, so even a record too short to deliver counts as activity.
  d_->transport.touchLastCommandTime();
  bool keep = false;
  // Exceptions are caught here so that one thrown while an event is being handled does not skip
  // the wipe of the record at the end.
  try {
    // A record without its two status bytes carries nothing to deliver.
    if (r.size() >= 4) {
      const int channel = r[0];
      const uint8_t code = r[1];
      const int st1 = r[2], st2 = r[3];
      const uint8_t* p = r.data() + 4;
      // May be 0, in which case `p` points just past the record and must not be read.
      const size_t n = r.size() - 4;

      if (channel == 0 && (code == 0x47 || code == 0x49)) {
        KXUNISDKGlobals::LOG("PN:WAAA (%zu bytes)", n);
        // The handlers get a pointer into the record, which is wiped before this method returns.
        // One that needs the bytes later has to copy them.
        processVASEvent(code, p, n);
      } else if (channel == 0 && code == 0x25) {
        // The first payload byte gives the kind of debug data: 1 is text for the log and the
        // delegates, 2 is data of which only the length is logged.
        if (n >= 1 && p[0] == 1) {
          const std::string text(reinterpret_cast<const char*>(p + 1), n - 1);
          KXUNISDKGlobals::LOG("PN:Pellan: %s", text.c_str());
          d_->fanOut(sel::kxdev_debug, [&](PellanDelegate& del) { del.kxdev_debug(text, 0); });
        } else if (n >= 1 && p[0] == 2) {
          KXUNISDKGlobals::LOG("PN:Pellan: %zu bytes of debug data", n - 1);
        }
      } else if (channel == 0 && code == 0x05) {
        KXUNISDKGlobals::LOG("PN:processData: cmd_scanner_cs_scannedData received");
        const Bytes barcode(p, p + n);
        const int called = d_->fanOut(
            sel::kxdev_barcodeData, [&](PellanDelegate& del) { del.kxdev_barcodeData(barcode); });
        // The decoded barcode callbacks are a fallback, used only when no delegate took the raw
        // bytes. This keeps one scan from being reported in both ways.
        if (called == 0) {
          KXUNISDKGlobals::notifyBarcode(d_->delegates.view<KXBarcodeDelegate>(), barcode, d_->barcodeTypeMode, d_->barScanMode,
                                         d_->feature(1), true);
        }
      } else if (channel == 0 && code == 0x06) {
        const int state = n >= 1 ? p[0] : 0;
        KXUNISDKGlobals::LOG(
            "PN:processData: cmd_scanner_cs_scanButtonState received, st1:%d, st2:%d, state:%d",
            st1, st2, state);
        if (n >= 1) {
          // Newer firmware reports one button per event: bit 0 is set for a press and the bits
          // above it are the button number. A state of 5 is button 2 pressed, and 4 is button 2
          // released.
          if (d_->fwVer > 5054) {
            const int button = state >> 1;
            if (state & 1) {
              KXUNISDKGlobals::filterBarcodeReset();
              d_->fanOut(sel::pellanButtonPressed,
                         [&](PellanDelegate& del) { del.pellanButtonPressed(button); });
            } else {
              d_->fanOut(sel::pellanButtonReleased,
                         [&](PellanDelegate& del) { del.pellanButtonReleased(button); });
            }
          } else {
            // Older firmware sends a bitmap of all eight buttons, so the changes are found by
            // comparing it with the last one. From 0x01 to 0x06, button 0 is released, then
            // buttons 1 and 2 are pressed. A repeated bitmap produces no calls.
            const int old = d_->buttonState;
            for (int i = 0; i < 8; ++i) {
              const bool was = old & (1 << i), is = state & (1 << i);
              if (!was && is) {
                // Reset before the delegates hear of the press, so a scan started by that press
                // meets a fresh filter.
                KXUNISDKGlobals::filterBarcodeReset();
                d_->fanOut(sel::pellanButtonPressed,
                           [&](PellanDelegate& del) { del.pellanButtonPressed(i); });
              } else if (was && !is) {
                d_->fanOut(sel::pellanButtonReleased,
                           [&](PellanDelegate& del) { del.pellanButtonReleased(i); });
              }
            }
          }
          // The next bitmap is compared with this value. An event without a payload does not reach
          // this line and leaves the state as it was.
          d_->buttonState = state;
        }
      } else if (code == 0x02) {
        KXUNISDKGlobals::LOG("PN:processData: cmd_scanner_cs_scannedMSRData received, st1:%d, st2:%d",
                             st1, st2);
        // Exactly three bytes starting 00 02 are a passbook signal, not tracks, and are delivered
        // whole. Setting `keep` exempts this record from the wipe at the end.
        if (n == 3 && p[0] == 0x00 && p[1] == 0x02) {
          const Bytes signal(p, p + 3);
          d_->fanOut(sel::kxdev_magneticPassbookData,
                     [&](PellanDelegate& del) { del.kxdev_magneticPassbookData(signal); });
          keep = true;
        } else {
          // Both conditions must hold: the model has the name prefix and its firmware is older
          // than the given limit.
          const bool reverse = pellan::nameHasPrefix(d_->name(), pellan::kReverseTrackModel) &&
                               d_->fwVer < pellan::kReverseTrackBelowFirmware;
          KXTrackDictionary tracks = KXUNISDKGlobals::msExtractTracks(p, int(n), reverse);
          // The list is built only when logging is on, to spare the work otherwise.
          if (KXUNISDKGlobals::logging()) {
            // What was read, by kind and length: the tracks themselves never reach the log.
            std::vector<std::string> found;
            for (const auto& [key, value] : tracks.texts) found.push_back(key + ": " + std::to_string(value.size()) + " chars");
            for (const auto& [key, value] : tracks.bytes) found.push_back(key + ": " + std::to_string(value.size()) + " bytes");
            KXUNISDKGlobals::LOG("PN:Processed: %s", KXUNISDKGlobals::describeList(found).c_str());
          }
          // Returns a copy, which wiping `tracks` does not reach. Each branch that uses it
          // therefore has to clear its own copy as well.
          auto text = [&](const char* key) -> std::optional<std::string> {
            auto it = tracks.texts.find(key);
            if (it == tracks.texts.end()) return std::nullopt;
            return it->second;
          };
          // One record leads to one kind of call, chosen by the first match in this order. If an
          // F2F track is present, for example, the ordinary tracks of the same record are not
          // delivered.
          if (auto f2f = text(trackkey::trackF2F)) {
            d_->fanOut(sel::magneticF2FCardData,
                       [&](PellanDelegate& del) { del.magneticF2FCardData(*f2f); });
            // Must follow the fan-out, because the lambda reads the text by reference.
            foundation::secureClear(*f2f);
          } else if (auto jis = text(trackkey::trackJIS)) {
            d_->fanOut(sel::magneticJISCardData,
                       [&](PellanDelegate& del) { del.magneticJISCardData(*jis); });
            foundation::secureClear(*jis);
          } else if (tracks.bytes.count(trackkey::trackPassBook)) {
            // A reference into the map, not a copy, so the wipe of `tracks` below clears it and no
            // separate one is needed.
            const Bytes& v = tracks.bytes[trackkey::trackPassBook];
            d_->fanOut(sel::kxdev_magneticPassbookData,
                       [&](PellanDelegate& del) { del.kxdev_magneticPassbookData(v); });
          } else if (tracks.bytes.count(trackkey::trackCTDOT)) {
            const Bytes& v = tracks.bytes[trackkey::trackCTDOT];
            d_->fanOut(sel::kxdev_magneticCTDOTData,
                       [&](PellanDelegate& del) { del.kxdev_magneticCTDOTData(v); });
          } else {
            // A track that was not read is passed as an empty optional. This is also the branch
            // for a record in which no track was found, so delegates must be ready for three empty
            // values.
            auto t1 = text(trackkey::track1), t2 = text(trackkey::track2),
                 t3 = text(trackkey::track3);
            d_->fanOut(sel::magneticCardData,
                       [&](PellanDelegate& del) { del.magneticCardData(t1, t2, t3); });
            for (auto* t : {&t1, &t2, &t3})
              if (*t) foundation::secureClear(**t);
          }
          wipe(tracks);
        }
      } else if (channel == 1 && code == 0x03) {
        KXUNISDKGlobals::LOG(
            "PN:processData: cmd_scanner_cs_scannedMSRRAWData received, st1:%d, st2:%d", st1, st2);
        Bytes raw(p, p + n);
        d_->fanOut(sel::magneticCardRawData,
                   [&](PellanDelegate& del) { del.magneticCardRawData(raw); });
        // A second copy of the card data, which the wipe of the record at the end would not touch.
        wipe(raw);
      } else if (channel == 1 && code == 0x05) {
        KXUNISDKGlobals::LOG(
            "PN:processData: cmd_scanner_cs_encryptedMSRData received, st1:%d, st2:%d", st1, st2);
        processEncryptedHeadEvent(p, n);
      } else if (channel == 0 && code == 0x45) {
        KXUNISDKGlobals::LOG("PN:processData: cmd_scanner_cs_uhf_event received, st1:%d, st2:%d",
                             st1, st2);
        // After the 0x22 come two bytes, high byte first, and the rest is the EPC. The payload 22
        // 30 00 E2 gives pc 0x3000 and the single EPC byte E2; with exactly three bytes the EPC is
        // empty.
        if (n >= 3 && p[0] == 0x22) {
          const int pc = foundation::readBE16(p + 1);
          const Bytes epc(p + 3, p + n);
          d_->fanOut(sel::kxdev_uhfCard, [&](PellanDelegate& del) { del.kxdev_uhfCard(pc, epc); });
        }
      } else if (channel == 0 && code == 0x38) {
        KXUNISDKGlobals::LOG("PN:processData: cmd_scanner_cs_emv_data received, st1:%d, st2:%d",
                             st1, st2);
        processEMVEvent(p, n);
      }
    }
  } catch (const std::exception& e) {
    KXUNISDKGlobals::LOG("PN:ERR: %s - %s", "exception", e.what());
  } catch (...) {
    KXUNISDKGlobals::LOG("PN:ERR: %s - %s", "exception", "unknown");
  }
  // Runs for ignored, short and failed records too, so a new branch has its record wiped unless it
  // sets `keep`.
  if (!keep) wipe(r);
}

}  // namespace kestra
