// The saved-photos album: a written picture is a whole JPEG that only its user can read
// (business-card photos hold people's details).
#include "platform/media/PhotoLibrary.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/foundation/RunLoop.h"
#include "testing/home/WaitRanOut.h"

namespace media {
namespace {

namespace fs = std::filesystem;

TEST(PhotoAlbum, AWrittenPictureIsAWholeJpegReadableByItsUserOnly) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "orvo-album-XXXXXX").string();
  // mkdtemp replaces the X characters in the buffer itself, hence the mutable string.
  const fs::path dir = ::mkdtemp(tmpl.data());
  // Pictures does not exist yet, so the write must also create the folder.
  PhotoAlbum::setFolder(dir / "Pictures");
  bool done = false;
  std::optional<foundation::Error> result;
  PhotoAlbum::writeImageToSavedPhotosAlbum(ui::Image::filled({40, 30}, ui::Color::blue()),
                                           [&](const std::optional<foundation::Error>& e) {
                                             result = e;
                                             done = true;
                                           });
  // The completion is posted to the main queue, so the loop has to run here for done to change.
  ASSERT_TRUE(foundation::RunLoop::main().runUntil([&] { return done; }, testhome::waitLimit()));
  EXPECT_FALSE(result) << result->text;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir / "Pictures")) files.push_back(entry.path());
  // Exactly one entry also shows that no temporary file stayed beside the picture.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].extension(), ".jpg");
  struct stat st {};
  ASSERT_EQ(::stat(files[0].c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(ui::Image::fromFile(files[0].string()));
  // The folder is process-wide state, so the default is put back for other tests.
  PhotoAlbum::setFolder(std::nullopt);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace media
