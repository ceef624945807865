/*
 * Test helpers for the scan tests: a scratch directory in the temp folder, builders for payloads
 * and containers, whole-file reads and writes, a sorted directory listing, a seccomp filter that
 * makes one system call fail, and wrappers that run one extraction or a whole scan. The scan
 * wrappers capture standard output around the call, so the printed text can be compared byte for
 * byte.
 */
#include "support.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <unistd.h>
#endif

#include "scan/scan.h"

namespace tolvane::test {

ScratchDir::ScratchDir() {
  std::random_device random;
  // Draws a new random name until create_directory reports it made a fresh directory, so a clash
  // with an existing one never reuses it.
  for (;;) {
    path_ = fs::temp_directory_path() / ("tolvane-test-" + std::to_string(random()));
    if (fs::create_directory(path_)) {
      break;
    }
  }
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // Owner permissions are added first so remove_all can enter a directory a test made unreadable;
  // errors are ignored because a destructor cannot report them.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

std::string riff_payload(std::size_t size) {
  std::string payload = "RIFF";
  payload.reserve(size);
  for (std::size_t i = payload.size(); i < size; ++i) {
    // Each byte depends on its position: at i = 4 it is (124 + 0) & 0xFF = 124. The i / 32000 term
    // shifts the pattern every 32000 bytes.
    payload.push_back(static_cast<char>((i * 31 + i / 32000 * 7) & 0xFF));
  }
  // Trims the "RIFF" prefix when size is below four: riff_payload(2) is "RI".
  payload.resize(size);
  return payload;
}

std::string make_container(std::string_view name, std::string_view payload, char leftover) {
  std::string field(name);
  field.push_back('\0');
  // The name, its NUL and the leftover padding fill exactly 43 bytes: "x" gives 'x', '\0' and 41
  // leftover bytes. A name of 43 or more characters is cut and loses its NUL.
  field.resize(43, leftover);
  return make_container_with_field(field, payload);
}

std::string make_container_with_field(std::string_view field, std::string_view payload) {
  // The field always starts at offset 229; with make_container's 43-byte field, the payload starts
  // at 272.
  std::string bytes(229, '\x7F');
  bytes.append(field).append(payload);
  return bytes;
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

void evict_from_memory(const fs::path& path) {
#ifndef _WIN32
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0) << path;
  ::fdatasync(fd);
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
#else
  (void)path;  // Windows keeps what it reads; the tool cannot tell, and takes it as not in memory.
#endif
}

#ifndef _WIN32
void refuse(int call, int error, std::uint32_t flags, int arg) {
  // Loads the call number and allows any other call; for this call, it tests 32 bits of argument
  // arg against flags and returns error if any bit matches. With flags 0 the call is always
  // allowed.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(call), 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
               static_cast<std::uint32_t>(offsetof(seccomp_data, args) +
                                          sizeof(std::uint64_t) * static_cast<unsigned>(arg))),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, flags, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<std::uint32_t>(error)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)};
  const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  // PR_SET_NO_NEW_PRIVS lets an unprivileged process install the filter. The filter lasts for the
  // rest of the process, and the process exits with 2 if either step fails.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    std::_Exit(2);
  }
}
#endif

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::vector<std::string> list_names(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  // Sorting keeps the comparison independent of the directory's iteration order.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

ExtractResult extract_file(const std::string& input_path, const std::string& output_dir) {
  const fs::path input = fs::u8path(input_path);
  const OutputDir output{output_dir, open_output_directory(output_dir)};
  const Directory directory = open_directory(input.parent_path().u8string()).value;
  TrackNames names(output);
  StagedTrack track =
      extract_track(open_regular_file(directory, input.filename().u8string()), output);
  // Closes before naming only where the staged output needs it. A close error becomes
  // kWriteFailed, keeping the output path.
  if (track.staged.closes_before_naming()) {
    if (const int error = track.staged.close(); error != 0) {
      track.result = {ExtractOutcome::kWriteFailed, track.result.output_path, error_text(error)};
    }
  }
  return names.publish(track);
}

std::string scan_output(const std::string& input_dir, const std::string& output_dir, bool recurse,
                        int* result, unsigned workers) {
  testing::internal::CaptureStdout();
  const int code = scan_directory(input_dir, "bin", output_dir, recurse, workers);
  if (result != nullptr) {
    *result = code;
  }
  return testing::internal::GetCapturedStdout();
}

}  // namespace tolvane::test
