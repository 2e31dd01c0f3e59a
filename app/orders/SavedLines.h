#pragma once
// The rows of a saved order kept packed while the confirmation screen waits: the compact JSON
// of the lines, compressed (zlib), some tens of times smaller than the rows as a JSON tree.
// A big order's rows are packed once it is saved (`packSavedLines`), and read back where they
// are needed again (Back to the order, its duplicate, a second save). Any thread.

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace orvo {

struct GlobalSO;

// An order of this many lines or more is packed once saved.
inline constexpr std::size_t kLinesPackedAfterSave = 1000;

std::shared_ptr<const std::string> packLines(const nlohmann::json& lines);
// The rows of `packed`; an empty array when they cannot be read.
nlohmann::json unpackLines(const std::string& packed);

// The rows handed on (`GlobalSO::lastOrderListArray`), unpacked when they are packed.
std::shared_ptr<const nlohmann::json> savedLines(const std::shared_ptr<const nlohmann::json>& rows,
                                                 const std::shared_ptr<const std::string>& packed);
// The same rows as a cart of its own: unpacked, or copied.
nlohmann::json copySavedLines(const std::shared_ptr<const nlohmann::json>& rows,
                              const std::shared_ptr<const std::string>& packed);
// Whether the rows handed on are a big order's, to be read back on a worker.
bool savedLinesAreBig(const std::shared_ptr<const nlohmann::json>& rows,
                      const std::shared_ptr<const std::string>& packed);
// How many times a big order's rows were read back on the main thread (tests: none should be).
std::size_t bigSavedLinesReadOnMainThread();

// After a save: packs the rows handed on, when they are many, on a worker; on the main queue
// the packed form takes their place, and the rows are freed on the worker. Main thread.
void packSavedLines(GlobalSO& so);
// How many packed orders' rows have been freed so far (benchmarks wait for it).
std::size_t savedLinesFreed();

}  // namespace orvo
