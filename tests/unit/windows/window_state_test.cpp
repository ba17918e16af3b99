/*
 * Exercises WindowStateStore with fake windows and a real file in a temporary folder: what
 * recording and saving keep, and what restore() puts onto a new window. Several tests play two
 * sessions, in which one store saves and a second one built on the same path restores, so whatever
 * comes back has passed through the JSON file. Others write the file by hand to see which damage
 * discards all of it and which costs a single entry. Windows are matched by label and compared
 * through fields(), and an empty call list on a fake means that the store left it alone.
 */
#include "windows/window_state.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include "fakes/fake_host.hpp"
#include "support/temp_dir.hpp"

namespace zelko::platform {
namespace {

namespace fs = std::filesystem;
using testing::FakeWindow;
using testing::TempDir;

// Flattens a state into a tuple so that one comparison covers it. maximized_known is not included:
// two states that differ only there compare equal.
auto fields(const WindowState& s) {
  return std::tuple(s.width, s.height, s.x, s.y, s.has_position, s.maximized, s.visible,
                    s.decorated, s.fullscreen);
}

// The fake reports visibility through is_visible().
auto fields(const FakeWindow& w) {
  WindowState s = w.state();
  s.visible = w.is_visible();
  return fields(s);
}

// Each call makes a separate fake, but the same label makes it the same window to a store. The
// size of 1024 by 700 differs from the sizes the tests record, so a restored size cannot be
// mistaken for the initial one.
std::shared_ptr<FakeWindow> window(const std::string& label) {
  WindowOptions options;
  options.label = label;
  options.width = 1024;
  options.height = 700;
  return std::make_shared<FakeWindow>(options);
}

// The negative x checks that a position left of the origin survives the file.
const WindowState kRecorded{.width = 1200,
                            .height = 800,
                            .x = -40,
                            .y = 60,
                            .has_position = true,
                            .maximized = true,
                            .visible = true,
                            .decorated = false,
                            .fullscreen = true};

// Has all nine keys an entry needs. An entry with only the four geometry keys is refused, as the
// test of unusable files shows.
constexpr std::string_view kValidEntry =
    R"({"width":900,"height":600,"x":10,"y":20,"hasPosition":true,"maximized":false,)"
    R"("visible":true,"decorated":true,"fullscreen":false})";

class WindowStateTest : public ::testing::Test {
 protected:
  // The file lies one folder below the temporary directory, and that folder does not exist until
  // write() or a save creates it.
  fs::path file() const { return dir / "config" / ".window-state.json"; }
  // create_directories() does nothing when the folder is already there, so the loops below can
  // call this once per case.
  void write(const std::string& text) {
    fs::create_directories(file().parent_path());
    testing::write_file(file(), text);
  }
  TempDir dir;
};

TEST_F(WindowStateTest, SavedStateComesBackInANewProcess) {
  auto product = window("product");
  product->mutable_state() = kRecorded;
  WindowStateStore store(file());  // the folder does not exist yet
  ASSERT_TRUE(store.save_all({product}).has_value());

  // The file is read as plain JSON too, because a round trip through the store alone would not
  // notice a renamed key.
  const auto json = nlohmann::json::parse(testing::read_file(file()));
  EXPECT_EQ(json["product"]["hasPosition"], true);
  EXPECT_EQ(json["product"]["x"], -40);

  WindowStateStore reloaded(file());
  auto fresh = window("product");
  ASSERT_TRUE(reloaded.restore(*fresh, StateFlags::All).has_value());
  EXPECT_EQ(fields(*fresh), fields(kRecorded));
}

TEST_F(WindowStateTest, OnlyTheFlaggedPartsAreRestored) {
  auto product = window("product");
  product->mutable_state() = kRecorded;
  WindowStateStore store(file());
  // Nothing is saved in this test: record() keeps the state in memory, and restore() on the same
  // store finds it there.
  store.record(*product);

  auto fresh = window("product");
  ASSERT_TRUE(store.restore(*fresh, StateFlags::Size | StateFlags::Maximized).has_value());
  // An untouched window supplies the expected values for the parts that were not flagged. The
  // recorded state is visible, but without that flag the fresh window has to stay hidden.
  WindowState expected = window("product")->state();
  expected.visible = false;
  expected.width = 1200;
  expected.height = 800;
  expected.maximized = true;
  EXPECT_EQ(fields(*fresh), fields(expected));
}

TEST_F(WindowStateTest, ARecordedWindowIsSavedAfterItClosed) {
  auto shell = window("shell");
  shell->mutable_state() = kRecorded;
  WindowStateStore store(file());
  store.record(*shell);
  auto product = window("product");
  // The shell is not in the list passed here, so its entry can only come from the earlier
  // record(). Saving has to add the open windows to what was recorded, not replace it.
  ASSERT_TRUE(store.save_all({product}).has_value());

  WindowStateStore reloaded(file());
  auto fresh = window("shell");
  ASSERT_TRUE(reloaded.restore(*fresh, StateFlags::All).has_value());
  EXPECT_EQ(fields(*fresh), fields(kRecorded));
}

TEST_F(WindowStateTest, AWindowClosedAndCreatedAgainKeepsItsPosition) {
  auto product = window("product");
  product->mutable_state() = kRecorded;
  WindowStateStore store(file());
  // Runs before unrealize(), while the window can still report its state. The save below gets an
  // empty list, so this call is the only source of the entry. Unlike record(), it stores the
  // window as not visible, although kRecorded says it is.
  store.record_closing(*product);
  product->unrealize();  // what GTK does to it after the close request
  ASSERT_TRUE(store.save_all({}).has_value());

  WindowStateStore reloaded(file());
  auto fresh = window("product");
  ASSERT_TRUE(reloaded.restore(*fresh, StateFlags::All).has_value());
  WindowState expected = kRecorded;
  expected.visible = false;  // it was closed
  EXPECT_EQ(fields(*fresh), fields(expected));
}

// On Wayland a window reports no position: the one an earlier session could report stays
// for the next session that can place the window, and nothing else of the new state is lost.
TEST_F(WindowStateTest, AWindowWithoutAPositionKeepsTheOneRecordedBefore) {
  auto product = window("product");
  product->mutable_state() = kRecorded;
  {
    WindowStateStore store(file());
    ASSERT_TRUE(store.save_all({product}).has_value());
  }
  WindowState placeless = kRecorded;
  // If the store saved these zeros as they are, the window would come back at 0, 0 instead of at
  // -40, 60.
  placeless.x = placeless.y = 0;
  placeless.has_position = false;
  // The new width and the cleared maximized flag must replace the old values: only the position is
  // carried over from the first session.
  placeless.width = 1500;
  placeless.maximized = false;
  product->mutable_state() = placeless;
  {
    // A new store on the same path, so the earlier position has to be picked up from the file and
    // not from memory.
    WindowStateStore store(file());
    ASSERT_TRUE(store.save_all({product}).has_value());
  }

  WindowStateStore reloaded(file());
  auto fresh = window("product");
  ASSERT_TRUE(reloaded.restore(*fresh, StateFlags::All).has_value());
  WindowState expected = placeless;
  expected.x = kRecorded.x;
  expected.y = kRecorded.y;
  expected.has_position = true;
  EXPECT_EQ(fields(*fresh), fields(expected));

  // Never placed anywhere: still no position.
  auto other = window("shell");
  // By now the file holds a position for the product window but has no entry for the shell. A
  // position must not be borrowed from another label.
  other->mutable_state() = placeless;
  WindowStateStore store(file());
  store.record(*other);
  auto fresh_other = window("shell");
  ASSERT_TRUE(store.restore(*fresh_other, StateFlags::All).has_value());
  EXPECT_EQ(fields(*fresh_other), fields(placeless));
}

// A compositor that tiles may report the tiling as maximized; recorded as the user's, the
// next session would open maximized.
TEST_F(WindowStateTest, AMaximizedStateNotKnownToBeTheUsersKeepsTheOneBefore) {
  // Runs both ways round: false recorded and then true reported, and true recorded and then false
  // reported. In each pass the file must end up with the first value.
  for (const bool before : {false, true}) {
    SCOPED_TRACE(before);
    auto product = window("product");
    product->mutable_state() = kRecorded;
    product->mutable_state().maximized = before;
    WindowStateStore store(file());
    // Here the state still counts as the user's, so this call sets the value to be kept. On the
    // second pass it also replaces the entry that the first pass left in the file.
    store.record(*product);
    product->mutable_state().maximized = !before;
    product->mutable_state().maximized_known = false;
    ASSERT_TRUE(store.save_all({product}).has_value());
    EXPECT_EQ(nlohmann::json::parse(testing::read_file(file()))["product"]["maximized"], before);
  }
  auto shell = window("shell");  // nothing recorded before: not maximized
  shell->mutable_state().maximized = true;
  shell->mutable_state().maximized_known = false;
  WindowStateStore store(file());
  ASSERT_TRUE(store.save_all({shell}).has_value());
  EXPECT_EQ(nlohmann::json::parse(testing::read_file(file()))["shell"]["maximized"], false);
}

TEST_F(WindowStateTest, NothingRecordedLeavesTheWindowAlone) {
  WindowStateStore store(file());
  auto product = window("product");
  // A missing entry is not an error: restore() succeeds and makes no call on the window.
  ASSERT_TRUE(store.restore(*product, StateFlags::All).has_value());
  EXPECT_TRUE(product->calls.empty());
}

TEST_F(WindowStateTest, AnUnusableFileGivesAnEmptyStore) {
  const std::string valid = std::string(kValidEntry);
  // Values are not converted to the type that is wanted: 900.5 is refused as a width and 1 as a
  // boolean. In the last text the product entry is complete, yet it is lost with the broken shell
  // entry beside it.
  for (const std::string& text : std::vector<std::string>{
           "",
           "{\"product\": ",                                       // cut short
           "not json",
           "[" + valid + "]",                                      // not an object
           "42",
           R"({"product": 5})",
           R"({"product": {"width": "900", "height": 600}})",       // ill-typed
           R"({"product": {"width": 900.5, "height": 600, "x": 1, "y": 2, "hasPosition": true,
               "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})",
           R"({"product": {"width": 900, "height": 600, "x": 1, "y": 2, "hasPosition": 1,
               "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})",
           R"({"product": {"width": 900, "height": 600, "x": 1, "y": 2}})",  // missing keys
           // One bad entry makes the whole file suspect.
           R"({"product": )" + valid + R"(, "shell": {"width": null}})",
       }) {
    SCOPED_TRACE(text);
    write(text);
    WindowStateStore store(file());
    auto product = window("product");
    ASSERT_TRUE(store.restore(*product, StateFlags::All).has_value());
    EXPECT_TRUE(product->calls.empty());
  }
}

TEST_F(WindowStateTest, AnEntryWithAbsurdGeometryIsIgnoredAlone) {
  // The last value is the largest unsigned 64-bit number. Narrowed to an int before the check it
  // would become -1, which is an acceptable y, so the range has to be tested on the number as it
  // was read.
  for (const std::string absurd : {R"("width":0,"height":600,"x":0,"y":0)",
                                   R"("width":900,"height":-5,"x":0,"y":0)",
                                   R"("width":100001,"height":600,"x":0,"y":0)",
                                   R"("width":900,"height":600,"x":1000000000,"y":0)",
                                   R"("width":900,"height":600,"x":0,"y":18446744073709551615)"}) {
    SCOPED_TRACE(absurd);
    // The types are all right here and only the range is wrong, which is why the complete shell
    // entry next to it must still be used, with its width of 900. An entry with a wrong type would
    // discard both.
    write(R"({"product": {)" + absurd +
          R"(,"hasPosition":true,"maximized":false,"visible":true,"decorated":true,)"
          R"("fullscreen":false}, "shell": )" +
          std::string(kValidEntry) + "}");
    WindowStateStore store(file());
    auto product = window("product");
    auto shell = window("shell");
    ASSERT_TRUE(store.restore(*product, StateFlags::All).has_value());
    EXPECT_TRUE(product->calls.empty());
    ASSERT_TRUE(store.restore(*shell, StateFlags::All).has_value());
    EXPECT_EQ(shell->state().width, 900);
  }
}

TEST_F(WindowStateTest, TheGeometryLimitsHoldAtTheirEdges) {
  struct Case {
    int width, height, x, y;
    bool kept;
  };
  // Sizes may run from 1 to 100000 and coordinates from -100000 to 100000, both ends included.
  // Each refused case goes one step past a single limit and keeps the other values in range, so a
  // failure points to that limit.
  for (const Case c : {Case{1, 1, -100000, -100000, true}, Case{100000, 100000, 100000, 100000, true},
                       Case{0, 1, 0, 0, false}, Case{1, 0, 0, 0, false},
                       Case{100001, 1, 0, 0, false}, Case{1, 100001, 0, 0, false},
                       Case{1, 1, -100001, 0, false}, Case{1, 1, 0, -100001, false},
                       Case{1, 1, 100001, 0, false}, Case{1, 1, 0, 100001, false}}) {
    const nlohmann::json geometry = {{"width", c.width}, {"height", c.height}, {"x", c.x}, {"y", c.y}};
    SCOPED_TRACE(geometry.dump());
    const std::string entry = geometry.dump();
    // dump() ends in a closing brace. Cutting that off leaves the object open, so the remaining
    // keys can be appended to it before it is closed again.
    write(R"({"product": )" + entry.substr(0, entry.size() - 1) +
          R"(,"hasPosition":true,"maximized":false,"visible":true,"decorated":true,)"
          R"("fullscreen":false}})");
    WindowStateStore store(file());
    auto product = window("product");
    ASSERT_TRUE(store.restore(*product, StateFlags::All).has_value());
    if (c.kept) {
      const WindowState s = product->state();
      EXPECT_EQ(std::tuple(s.width, s.height, s.x, s.y), std::tuple(c.width, c.height, c.x, c.y));
    } else {
      EXPECT_TRUE(product->calls.empty());
    }
  }
}

TEST_F(WindowStateTest, SavingReplacesTheFileWithoutLeavingATemporaryOne) {
  // The store starts out empty on this text, and the first save has to replace it with valid JSON.
  write("old contents that are not json");
  auto product = window("product");
  WindowStateStore store(file());
  ASSERT_TRUE(store.save_all({product}).has_value());
  product->mutable_state().width = 1300;
  ASSERT_TRUE(store.save_all({product}).has_value());

  std::vector<std::string> names;
  // The folder is listed after two saves, so a temporary file left behind by either one would
  // appear as a second name.
  for (const auto& entry : fs::directory_iterator(file().parent_path()))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{".window-state.json"});
  EXPECT_EQ(nlohmann::json::parse(testing::read_file(file()))["product"]["width"], 1300);
}

TEST_F(WindowStateTest, TheFileTakesTheUmask) {
  auto product = window("product");
  WindowStateStore store(file());
  // The mask applies when a file is created, so it has to be set before the save. It belongs to
  // the whole process and is put back before the assertion, because a failing ASSERT leaves the
  // function and later tests would then run with 077.
  const mode_t saved = umask(077);
  const auto result = store.save_all({product});
  umask(saved);
  ASSERT_TRUE(result.has_value());
  // 077 clears the bits for group and others, so a file asked for with 0666 comes out as 0600.
  EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all, fs::perms(0600));
}

TEST_F(WindowStateTest, AFailedSaveIsReported) {
  // A plain file with the folder's name stops the folder from being created whatever rights the
  // test runs with, which removing permissions would not do for root.
  testing::write_file(dir / "config", "a file where the folder should be");
  WindowStateStore store(file());
  const auto result = store.save_all({window("product")});
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find(".window-state.json"), std::string::npos) << result.error();
}

}  // namespace
}  // namespace zelko::platform
