// The walk over listings that fail, and over listings whose files lie on the
// disk in any order, from the fake listing.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "fake_dir_listing.h"
#include "scan/ordered_pool.h"
#include "scan/scan.h"
#include "support.h"

namespace tolvane {
namespace {

constexpr char kSep = test::kSeparator;
constexpr EntryKind kDir = EntryKind::kDirectory;
constexpr EntryKind kFile = EntryKind::kFile;

fake::FakeDir listing(std::vector<DirEntry> entries, int end_error = 0,
                      std::optional<DirIdentity> identity = std::nullopt) {
  fake::FakeDir dir;
  dir.entries = std::move(entries);
  dir.end_error = end_error;
  dir.identity = identity;
  return dir;
}

fake::FakeDir unopenable(int error) {
  fake::FakeDir dir;
  dir.open_error = error;
  return dir;
}

// The files named here do not exist, so each offered one gets "No music in".
std::string no_music(const std::string& path) {
  return "No music in " + path + " skipping file.\n";
}

class ScanFaultTest : public testing::Test {
 protected:
  // The listed directories are fakes; files, where a test writes them, are real.
  ScanFaultTest() : in_(scratch_.at("in")), sub_(in_ + kSep + "sub"), deep_(sub_ + kSep + "deep") {
    fake::reset();
  }
  ~ScanFaultTest() override { EXPECT_EQ(fake::listings_opened, fake::listings_closed); }

  test::ScratchDir scratch_;
  const std::string in_, sub_, deep_;
};

TEST_F(ScanFaultTest, AListingErrorClimbsThroughEveryLevelAndEndsTheWalk) {
  // "later" is listed ahead while the walk is below "sub", its file too.
  fake::directories[in_] = listing(
      {{"z.bin", kFile}, {".", kDir}, {"sub", kDir}, {"later", kDir}, {"after.bin", kFile}});
  fake::directories[sub_] = listing({{"a.bin", kFile}, {"deep", kDir}, {"b.bin", kFile}});
  fake::directories[deep_] = listing({{"c.bin", kFile}}, 1117);
  fake::directories[in_ + kSep + "later"] = listing({{"x.bin", kFile}});
  // A large track first, so that it is still being copied when the error comes.
  const std::vector<std::pair<std::string, std::size_t>> files = {
      {in_ + kSep + "z.bin", 3000000},
      {sub_ + kSep + "a.bin", 10},
      {deep_ + kSep + "c.bin", 10},
      {in_ + kSep + "after.bin", 10},
      {in_ + kSep + "later" + kSep + "x.bin", 10}};
  for (const auto& [file, size] : files) {
    test::fs::create_directories(test::fs::u8path(file).parent_path());
    test::write_file(
        test::fs::u8path(file),
        test::make_container(test::fs::u8path(file).stem().u8string(), test::riff_payload(size)));
  }
  test::fs::create_directories(scratch_.path() / "out");

  int result = 0;
  const std::string output = test::scan_output(in_, scratch_.at("out"), true, &result, 4);
  EXPECT_EQ(result, 1117);
  // Every file before the failed listing ends finishes, in the listing's
  // own order, and nothing after it is printed or published, however far
  // the listings were read ahead; every listing is closed (the fixture checks).
  EXPECT_EQ(output, "Extracted music from " + files[0].first + "\n" + "Extracted music from " +
                        files[1].first + "\n" + "Extracted music from " + files[2].first + "\n");
  EXPECT_EQ(test::list_names(scratch_.path() / "out"),
            (std::vector<std::string>{"a.wav", "c.wav", "z.wav"}));
  EXPECT_EQ(test::read_file(scratch_.path() / "out" / "z.wav"), test::riff_payload(3000000));
}

TEST_F(ScanFaultTest, ListingsThatCannotBeOpened) {
  fake::directories[in_] = listing({{"sub", kDir}, {"gone", kDir}, {"x.bin", kFile}});
  fake::directories[sub_] = unopenable(13);

  int result = -1;
  const std::string output = test::scan_output(in_, "out", true, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(output, "Could not open directory " + sub_ + " skipping directory.\n" +
                        "Could not open directory " + in_ + kSep + "gone" +
                        " skipping directory.\n" + no_music(in_ + kSep + "x.bin"));

  fake::directories[in_].open_error = 5;
  EXPECT_EQ(test::scan_output(in_, "out", true, &result), "");
  EXPECT_EQ(result, 5);
}

TEST_F(ScanFaultTest, ADirectoryReachedAgainIsNotWalkedAgain) {
  const DirIdentity top{1, 10};
  const DirIdentity shared{1, 20};
  fake::directories[in_] = listing({{"sub", kDir}, {"link", kDir}, {"up", kDir}}, 0, top);
  fake::directories[sub_] = listing({{"a.bin", kFile}, {"back", kDir}}, 0, shared);
  fake::directories[sub_ + kSep + "back"] = listing({{"never.bin", kFile}}, 0, top);
  fake::directories[in_ + kSep + "link"] = listing({{"never.bin", kFile}}, 0, shared);
  // Without an identity there is nothing to compare: the directory is walked.
  fake::directories[in_ + kSep + "up"] = listing({{"u.bin", kFile}});

  int result = -1;
  EXPECT_EQ(test::scan_output(in_, "out", true, &result),
            no_music(sub_ + kSep + "a.bin") + no_music(in_ + kSep + "up" + kSep + "u.bin"));
  EXPECT_EQ(result, 0);
}

// The files are opened and read in the order they lie on the disk, which the
// listing tells, with one request in flight or many, or opened in place by
// the walk; the lines, the names tracks get and what they hold must not show
// it. Tracks share names across
// folders, one holds the bytes of another, one is long, and one is no track.
TEST_F(ScanFaultTest, TheOrderOnDiskChangesNothingThatIsSeen) {
  const std::string payload_a = test::riff_payload(100);
  const std::string payload_b = test::riff_payload(200);
  const std::string payload_long = test::riff_payload(1200000);
  const struct {
    std::string path;
    std::string bytes;
  } files[] = {{sub_ + kSep + "x.bin", test::make_container("x", payload_a)},
               {sub_ + kSep + "y.bin", test::make_container("theme", payload_b)},
               {sub_ + kSep + "big.bin", test::make_container("theme", payload_long)},
               {sub_ + kSep + "bad.bin", "no track"},
               {deep_ + kSep + "x.bin", test::make_container("x", payload_a)},
               {deep_ + kSep + "x2.bin", test::make_container("x (2)", payload_b)},
               {deep_ + kSep + "t.bin", test::make_container("theme", payload_a)},
               {in_ + kSep + "solo.bin", test::make_container("solo", payload_b)}};
  for (const auto& file : files) {
    test::fs::create_directories(test::fs::u8path(file.path).parent_path());
    test::write_file(test::fs::u8path(file.path), file.bytes);
  }
  const std::string lines =
      "Extracted music from " + files[0].path + "\n" + "Extracted music from " + files[1].path +
      "\n" + "Extracted music from " + files[2].path + "\n" + no_music(files[3].path) +
      "Extracted music from " + files[4].path + "\n" + "Extracted music from " + files[5].path +
      "\n" + "Extracted music from " + files[6].path + "\n" + "Extracted music from " +
      files[7].path + "\n";
  const std::vector<std::pair<std::string, std::string>> tracks = {
      {"solo.wav", payload_b},  {"theme (2).wav", payload_long}, {"theme (3).wav", payload_a},
      {"theme.wav", payload_b}, {"x (2).wav", payload_b},        {"x.wav", payload_a}};

  // Where each file lies, in the order above: the listing's own, backwards,
  // across the folders, unknown, and in ties.
  const std::vector<std::vector<std::uint64_t>> orders = {{1, 2, 3, 4, 5, 6, 7, 8},
                                                          {8, 7, 6, 5, 4, 3, 2, 1},
                                                          {5, 1, 7, 3, 8, 2, 6, 4},
                                                          {0, 0, 0, 0, 0, 0, 0, 0},
                                                          {9, 9, 1, 9, 1, 1, 9, 1}};
  for (std::size_t run = 0; run < 3 * orders.size(); ++run) {
    SCOPED_TRACE(run);
    fake::in_place = run >= 2 * orders.size();
    const std::vector<std::uint64_t>& at = orders[run % orders.size()];
    fake::directories[in_] = listing({{"sub", kDir, 0}, {"solo.bin", kFile, at[7]}});
    fake::directories[sub_] = listing({{"x.bin", kFile, at[0]},
                                       {"y.bin", kFile, at[1]},
                                       {"big.bin", kFile, at[2]},
                                       {"bad.bin", kFile, at[3]},
                                       {"deep", kDir, 0}});
    fake::directories[deep_] =
        listing({{"x.bin", kFile, at[4]}, {"x2.bin", kFile, at[5]}, {"t.bin", kFile, at[6]}});
    const test::fs::path out = scratch_.path() / ("out" + std::to_string(run));
    test::fs::create_directories(out);
    test::evict_from_memory(test::fs::u8path(files[2].path));

    // One request in flight at a time, and many.
    EXPECT_EQ(test::scan_output(in_, out.u8string(), true, nullptr, run < orders.size() ? 1 : 32),
              lines);
    std::vector<std::pair<std::string, std::string>> written;
    for (const std::string& name : test::list_names(out)) {
      written.emplace_back(name, test::read_file(out / name));
    }
    EXPECT_EQ(written, tracks);
  }
}

// The pool at its smallest bounds: a window of two batches, which the walk
// fills many times over, and nothing read ahead past the file extraction
// waits for. The files lie on the disk against the walk's order; every
// tenth track is "theme", and every other one of those holds the bytes of
// the one before it.
TEST_F(ScanFaultTest, ThePoolKeepsTheWalksOrderAtItsSmallestBounds) {
  test::fs::create_directories(scratch_.path() / "in");
  test::fs::create_directories(scratch_.path() / "out");
  fake::directories[in_] = listing({});
  std::string lines;
  for (int i = 0; i < 100; ++i) {
    const std::string name = "f" + std::to_string(i) + ".bin";
    test::write_file(
        scratch_.path() / "in" / name,
        i % 10 == 0 ? test::make_container("theme", test::riff_payload(70000 + i / 20))
                    : test::make_container("t" + std::to_string(i), test::riff_payload(100 + i)));
    lines += "Extracted music from " + in_ + kSep + name + "\n";
  }

  const auto extract_into = [this](const std::string& out) {
    testing::internal::CaptureStdout();
    {
      const OutputDir output{scratch_.at(out), open_output_directory(scratch_.at(out))};
      const auto folder = std::make_shared<Folder>(Folder{nullptr, in_, open_listing(in_), true});
      OrderedPool pool({4, 1, 1, 1}, output);
      for (std::uint64_t i = 0; i < 100; ++i) {
        pool.submit({folder, "f" + std::to_string(i) + ".bin", Job::kTrack, 100 - i});
      }
    }
    return testing::internal::GetCapturedStdout();
  };
#ifndef _WIN32
  // On a drive without unnamed files, where outputs are closed before they are named; first, as
  // a child forked once a run has started the thread that takes stop signals could start none.
  test::fs::create_directories(scratch_.path() / "staged");
  EXPECT_EXIT(
      {
        test::refuse(__NR_openat, EOPNOTSUPP, O_TMPFILE & ~O_DIRECTORY);
        std::_Exit(extract_into("staged") == lines ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
#endif
  EXPECT_EQ(extract_into("out"), lines);
#ifndef _WIN32
  EXPECT_EQ(test::list_names(scratch_.path() / "staged"),
            test::list_names(scratch_.path() / "out"));
#endif
  const std::vector<std::string> names = test::list_names(scratch_.path() / "out");
  EXPECT_EQ(names.size(), 95U);
  EXPECT_EQ(std::vector<std::string>(names.end() - 5, names.end()),
            (std::vector<std::string>{"theme (2).wav", "theme (3).wav", "theme (4).wav",
                                      "theme (5).wav", "theme.wav"}));
  EXPECT_EQ(test::read_file(scratch_.path() / "out" / "theme (5).wav"), test::riff_payload(70004));
  EXPECT_EQ(test::read_file(scratch_.path() / "out" / "t99.wav"), test::riff_payload(199));
}

#ifndef _WIN32
// Files are opened in the order the listing says they lie on the disk, not
// in the order it lists them, so that a disk with a head reads its table of
// files forward; inotify tells the order in which the tool opened them.
// Opened in the order of the inodes, which opens read; then read ahead in the order of the data,
// where the drive tells it: long files, out of memory, are read through, which the watch sees.
// The first read is copied, and closed, first, though the walk lists it fourth.
TEST_F(ScanFaultTest, FilesAreOpenedByInodeReadInTheOrderTheirDataLiesAndCopiedAsRead) {
  const std::vector<DirEntry> entries = {{"e.bin", kFile, 5},
                                         {"b.bin", kFile, 2},
                                         {"d.bin", kFile, 9},
                                         {"a.bin", kFile, 1},
                                         {"c.bin", kFile, 7}};
  const std::vector<std::uint64_t> data_at = {50, 40, 20, 10, 30};
  test::fs::create_directories(scratch_.path() / "in");
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string container =
        test::make_container(entries[i].name, test::riff_payload(kLongStream + i));
    test::write_file(scratch_.path() / "in" / entries[i].name, container);
    fake::places[container.size()] = data_at[i];
    const int written = ::open((in_ + kSep + entries[i].name).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::fdatasync(written), 0);
    ASSERT_EQ(::posix_fadvise(written, 0, 0, POSIX_FADV_DONTNEED), 0);
    ::close(written);
  }
  fake::directories[in_] = listing(entries);
  test::fs::create_directories(scratch_.path() / "out");
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(::inotify_add_watch(watch, in_.c_str(), IN_OPEN | IN_ACCESS | IN_CLOSE_NOWRITE), 0);

  test::scan_output(in_, scratch_.at("out"), true, nullptr, 1);
  std::vector<std::string> opened;
  std::vector<std::string> read;
  std::vector<std::string> closed;
  alignas(inotify_event) char events[4096];
  for (ssize_t got; (got = ::read(watch, events, sizeof events)) > 0;) {
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      std::vector<std::string>& seen = (event->mask & IN_OPEN) != 0     ? opened
                                       : (event->mask & IN_ACCESS) != 0 ? read
                                                                        : closed;
      if (event->len > 0 && std::find(seen.begin(), seen.end(), event->name) == seen.end()) {
        seen.emplace_back(event->name);
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  ::close(watch);
  EXPECT_EQ(opened, (std::vector<std::string>{"a.bin", "b.bin", "e.bin", "c.bin", "d.bin"}));
  EXPECT_EQ(read, (std::vector<std::string>{"a.bin", "d.bin", "c.bin", "b.bin", "e.bin"}));
  ASSERT_EQ(closed.size(), 5U);
  EXPECT_EQ(closed.front(), "a.bin");
}
#endif

}  // namespace
}  // namespace tolvane
