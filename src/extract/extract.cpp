#include "extract/extract.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include "extract/container.h"

namespace tolvane {
namespace {

// The header, which ends with the magic, and the payload's first block.
constexpr std::size_t kFirstReadSize = kPayloadOffset + kCopyBlockSize;

// The rest of a payload is copied through page-aligned blocks of this size, as fast as the kernel's
// own copy.
struct alignas(4096) LargeBlock {
  std::array<char, std::size_t{256} * 1024> bytes;
};

// Whether the size or modification time of `input` differ from those at its open, or are not told.
bool changed_since_open(const InputFile& input) {
  const std::optional<InputFile> now = described(input.file);
  return !now || now->size != input.size || now->modified != input.modified;
}

// Closes the input on every way out of extract_track.
struct CloseOnExit {
  NativeFile file;
  ~CloseOnExit() { close_file(file); }
};

// Appends `size` bytes to `output`, stirred into `digest` where there is one.
int append(NativeFile output, const char* data, std::size_t size,
           std::optional<PayloadDigest>& digest) {
  if (digest) {
    digest_bytes(digest.value(), data, size);
  }
  return write_all(output, data, size);
}

// Appends `length` bytes of `input` from `offset` to `output`; fewer at an early end or an error.
IoResult copy_rest(NativeFile input, std::uint64_t offset, std::uint64_t length, NativeFile output,
                   std::optional<PayloadDigest>& digest) {
  const std::unique_ptr<LargeBlock> block(new LargeBlock);
  IoResult copied{0, 0};
  while (copied.bytes < length) {
    const auto wanted = static_cast<std::size_t>(
        std::min<std::uint64_t>(block->bytes.size(), length - copied.bytes));
    const IoResult got = read_at(input, offset + copied.bytes, block->bytes.data(), wanted);
    const int write_error = append(output, block->bytes.data(), got.bytes, digest);
    copied.bytes += got.bytes;
    copied.error = write_error != 0 ? write_error : got.error;
    if (copied.error != 0 || got.bytes < wanted) {
      break;
    }
  }
  return copied;
}

StagedTrack no_music() {
  return {{ExtractOutcome::kNoMusic, {}, {}}, {}, {}, 0, {}};
}

StagedTrack write_failed(std::string output_path, std::string reason) {
  return {{ExtractOutcome::kWriteFailed, std::move(output_path), std::move(reason)}, {}, {}, 0, {}};
}

}  // namespace

void digest_bytes(PayloadDigest& digest, const char* bytes, std::size_t size) {
  const auto stir = [](std::uint64_t& lane, std::uint64_t word) {
    lane = (lane ^ word) * 0x9E3779B97F4A7C15U;
    lane ^= lane >> 29;
  };
  // Whole lines of eight words, which a core stirs side by side; then the last words, padded.
  std::size_t i = 0;
  for (; i + sizeof digest <= size; i += sizeof digest) {
    for (std::size_t k = 0; k < digest.size(); ++k) {
      std::uint64_t word = 0;
      std::memcpy(&word, bytes + i + 8 * k, sizeof word);
      stir(digest[k], word);
    }
  }
  for (std::size_t k = 0; i < size; i += 8, ++k) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes + i, std::min<std::size_t>(sizeof word, size - i));
    stir(digest[k], word);
  }
}

StagedTrack extract_track(std::optional<InputFile> input, const OutputDir& output) {
  if (!input) {
    return no_music();
  }
  const CloseOnExit close{input->file};

  // Check: the magic before the name, and nothing is created until both pass.
  std::array<char, kFirstReadSize> first;
  const IoResult got =
      read_at(input->file, 0, first.data(), std::min<std::uint64_t>(first.size(), input->size));
  if (got.error != 0 || got.bytes < kPayloadOffset + kMagic.size() ||
      std::string_view(first.data() + kPayloadOffset, kMagic.size()) != kMagic) {
    return no_music();
  }
  const std::string_view field(first.data() + kNameOffset, kNameFieldSize);
  const std::size_t name_size = field.find('\0');
  if (name_size == std::string_view::npos) {
    return no_music();
  }
  std::string file_name = sanitize_track_name(track_name_text(field.substr(0, name_size))) + ".wav";
  std::string output_path = output_path_of(output, file_name);

  // Stage: the payload as the file stood at its open.
  if (output.directory.error != 0) {
    return write_failed(std::move(output_path), error_text(output.directory.error));
  }
  const std::uint64_t length = input->size - kPayloadOffset;
  OrError<StagedFile> staged = StagedFile::create(output.directory.value, length);
  if (staged.error != 0) {
    return write_failed(std::move(output_path), error_text(staged.error));
  }
  const NativeFile staged_file = staged.value.native();

  // Copy, then make sure that what was copied is still the file, and that the drive took it whole.
  std::optional<PayloadDigest> digest;
  if (staged.value.closes_before_naming()) {
    digest.emplace();
  }
  const std::uint64_t first_part = got.bytes - kPayloadOffset;
  IoResult copied{first_part,
                  append(staged_file, first.data() + kPayloadOffset, first_part, digest)};
  if (copied.error == 0 && copied.bytes < length) {
    const IoResult rest =
        copy_rest(input->file, got.bytes, length - copied.bytes, staged_file, digest);
    copied = {copied.bytes + rest.bytes, rest.error};
  }
  if (copied.error != 0) {
    return write_failed(std::move(output_path), error_text(copied.error));
  }
  if (copied.bytes != length || changed_since_open(*input)) {
    return write_failed(std::move(output_path), "the file changed while it was read");
  }
  return {{ExtractOutcome::kExtracted, std::move(output_path), {}},
          std::move(file_name),
          std::move(staged.value),
          length,
          digest};
}

}  // namespace tolvane
