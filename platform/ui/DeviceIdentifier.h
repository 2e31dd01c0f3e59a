#pragma once
// The identifier of this installation of the program (what `Device::identifierForVendor`
// answers): a UUID made at its first use and kept in a file of the program's data folder, so
// that every start of the same installation shows and sends the same one.
//
// The file holds the UUID's text (36 characters, an end of line after it). Its keeping never
// changes an identifier behind the user's back:
// - no file yet: a new identifier is made and written atomically (mode 0600); when it cannot
//   be written, this start uses it and says that the next start will have another;
// - a file that cannot be read (the system refuses it, it is a folder, a link or another
//   user's file, or the data folder is not this user's alone): nothing is made and nothing
//   changed, this start has no identifier, and the reason is said;
// - a file that is read but holds no identifier (damaged): it is kept aside under a name
//   that says so (".damaged"), a new identifier is made and kept, and both are said; when it
//   cannot be set aside it is left as it is and this start has none.
// Main thread (the first use writes a file of a few bytes).

#include <filesystem>
#include <string>

namespace ui {

struct DeviceIdentifier {
  std::string identifier;  // empty: this start has none
  std::string problem;     // what went wrong, a sentence naming the file; empty when nothing
};

// The identifier kept in `file`, made there when there is none yet (see above).
[[nodiscard]] DeviceIdentifier loadDeviceIdentifier(const std::filesystem::path& file);

// The file of the running program's installation: "DeviceIdentifier" in its data folder.
std::filesystem::path deviceIdentifierFile();

// Whether `text` is a UUID's text: 8-4-4-4-12 hexadecimal digits (either case).
bool isUuidText(const std::string& text);

}  // namespace ui
