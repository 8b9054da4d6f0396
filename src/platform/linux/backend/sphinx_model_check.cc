#include "platform/linux/backend/sphinx_model_check.h"

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/linux/posix/regular_file.h"

namespace orlimbo {
namespace {

// "BMDF" as the model definition's first int32 reads in its writer's byte order.
constexpr std::uint32_t kModelDefinitionMagic = 0x46444d42;
// Closes the text header of the means and variances.
constexpr std::uint32_t kParameterByteOrderMagic = 0x11223344;
// The engine reads each header string of the mixture weights into a buffer
// of this size without checking.
constexpr std::int32_t kLongestWeightsHeaderString = 1000;
// Far beyond the model's sizes (a few thousand senones and phones, 50 base
// phones); larger counts are read as damage rather than computed with.
constexpr std::int32_t kMostOfAnyCount = 1 << 24;
constexpr std::uint64_t kLongestTextHeader = 64 << 10;

std::uint32_t swapped(std::uint32_t value) { return __builtin_bswap32(value); }

// Reads a file front to back in the byte order its header chose.
class Cursor {
 public:
  explicit Cursor(const RegularFile& file) : file(file) {}

  std::optional<std::int32_t> int32() {
    std::uint32_t value;
    if (!file.readAt(at, &value, sizeof value)) return std::nullopt;
    at += sizeof value;
    return static_cast<std::int32_t>(swap ? swapped(value) : value);
  }
  // A count: not negative, not absurd.
  std::optional<std::int32_t> count() {
    std::optional<std::int32_t> value = int32();
    if (!value || *value < 0 || *value > kMostOfAnyCount) return std::nullopt;
    return value;
  }
  std::optional<std::string> text(std::uint64_t length) {
    std::string bytes(length, '\0');
    if (!file.readAt(at, bytes.data(), length)) return std::nullopt;
    at += length;
    return bytes;
  }
  // Moves past `length` bytes; false when the file ends first.
  bool skip(std::uint64_t length) {
    if (!file.holds(at, length)) return false;
    at += length;
    return true;
  }

  const RegularFile& file;
  std::uint64_t at = 0;
  bool swap = false;
};

struct ModelDefinition {
  std::int32_t senones = 0;
};

// Skips `count` NUL-terminated names and the padding to four bytes after them.
bool skipNames(Cursor& cursor, std::int32_t count) {
  std::uint64_t start = cursor.at;
  std::array<char, 4096> chunk;
  while (count > 0) {
    std::uint64_t left = cursor.file.size() - cursor.at;
    std::size_t length = left < chunk.size() ? static_cast<std::size_t>(left) : chunk.size();
    if (length == 0 || !cursor.file.readAt(cursor.at, chunk.data(), length)) return false;
    std::size_t used = 0;
    while (count > 0 && used < length) {
      const void* end = std::memchr(chunk.data() + used, '\0', length - used);
      if (end == nullptr) {
        used = length;
        break;
      }
      used = static_cast<std::size_t>(static_cast<const char*>(end) - chunk.data()) + 1;
      --count;
    }
    cursor.at += used;
  }
  return cursor.skip((4 - (cursor.at - start) % 4) % 4);
}

// The binary model definition: its counts, its names, then tables whose
// sizes the counts give. Absent when it is cut short or its counts disagree;
// a definition in the text format has no senone count here (zero).
std::optional<ModelDefinition> readModelDefinition(const RegularFile& file) {
  Cursor cursor(file);
  std::optional<std::int32_t> magic = cursor.int32();
  if (!magic) return std::nullopt;
  if (static_cast<std::uint32_t>(*magic) != kModelDefinitionMagic) {
    if (swapped(static_cast<std::uint32_t>(*magic)) != kModelDefinitionMagic) {
      return ModelDefinition{};
    }
    cursor.swap = true;
  }
  std::optional<std::int32_t> version = cursor.int32();
  std::optional<std::int32_t> description = cursor.count();
  if (!version || !description || !cursor.skip(static_cast<std::uint64_t>(*description))) {
    return std::nullopt;
  }
  // n_ciphone, n_phone, n_emit_state, n_ci_sen, n_sen, n_tmat, n_sseq,
  // n_ctx, n_cd_tree, sil.
  std::array<std::int32_t, 10> counts;
  for (std::int32_t& value : counts) {
    std::optional<std::int32_t> read = cursor.count();
    if (!read) return std::nullopt;
    value = *read;
  }
  const auto [basePhones, phones, statesPerPhone, baseSenones, senones, transitionMatrices,
              sequences, contexts, treeNodes, silence] = counts;
  if (basePhones == 0 || !skipNames(cursor, basePhones)) return std::nullopt;
  // The tree nodes (8 bytes) and the phones (12 bytes) follow the names.
  constexpr std::uint64_t kTreeNodeBytes = 8;
  constexpr std::uint64_t kPhoneBytes = 12;
  if (!cursor.skip(treeNodes * kTreeNodeBytes + phones * kPhoneBytes)) return std::nullopt;
  std::optional<std::int32_t> sequenceStates = cursor.count();
  if (!sequenceStates) return std::nullopt;
  // With a fixed number of states per phone, each sequence is that long;
  // otherwise a byte per sequence gives its length.
  if (statesPerPhone != 0 &&
      *sequenceStates != static_cast<std::int64_t>(sequences) * statesPerPhone) {
    return std::nullopt;
  }
  std::uint64_t lengths = statesPerPhone == 0 ? static_cast<std::uint64_t>(sequences) : 0;
  if (!cursor.skip(static_cast<std::uint64_t>(*sequenceStates) * 2 + lengths)) {
    return std::nullopt;
  }
  return ModelDefinition{senones};
}

struct Gaussians {
  std::int32_t streams = 0;
  std::int32_t densities = 0;
};

// The counts at the start of the means, after their text header.
std::optional<Gaussians> readGaussianCounts(const RegularFile& file) {
  Cursor cursor(file);
  std::optional<std::string> head =
      cursor.text(file.size() < kLongestTextHeader ? file.size() : kLongestTextHeader);
  if (!head || head->rfind("s3\n", 0) != 0) return std::nullopt;
  std::size_t end = head->find("endhdr\n");
  if (end == std::string::npos) return std::nullopt;
  cursor.at = end + std::strlen("endhdr\n");
  std::optional<std::int32_t> order = cursor.int32();
  if (!order) return std::nullopt;
  if (static_cast<std::uint32_t>(*order) != kParameterByteOrderMagic) {
    if (swapped(static_cast<std::uint32_t>(*order)) != kParameterByteOrderMagic) {
      return std::nullopt;
    }
    cursor.swap = true;
  }
  std::optional<std::int32_t> codebooks = cursor.count();
  std::optional<std::int32_t> streams = cursor.count();
  std::optional<std::int32_t> densities = cursor.count();
  if (!codebooks || !streams || !densities) return std::nullopt;
  return Gaussians{*streams, *densities};
}

// What the header strings of the mixture weights may override.
struct WeightsLayout {
  std::int32_t streams;
  std::int32_t densities;
  std::int32_t senones;
  std::int32_t clusters = 0;
  std::int32_t bits = 8;
};

// The value of "`key` N" in a header string, or nothing.
std::optional<std::int32_t> headerValue(std::string_view line, std::string_view key) {
  if (line.substr(0, key.size()) != key) return std::nullopt;
  return std::atoi(std::string(line.substr(key.size())).c_str());
}

void readWeightsHeaderString(std::string_view line, WeightsLayout& layout) {
  for (auto [key, field] :
       {std::pair{"feature_count ", &layout.streams},
        std::pair{"mixture_count ", &layout.densities}, std::pair{"model_count ", &layout.senones},
        std::pair{"cluster_count ", &layout.clusters}, std::pair{"cluster_bits ", &layout.bits}}) {
    if (std::optional<std::int32_t> value = headerValue(line, key)) *field = *value;
  }
}

// The mixture weights (sendump): a title, header strings up to an empty
// one, then a row of one byte (or half a byte) per senone for each density
// of each stream, all of which the engine maps and reads unchecked.
bool mixtureWeightsWhole(const RegularFile& file, const Gaussians& gaussians,
                         std::int32_t senones) {
  Cursor cursor(file);
  std::optional<std::int32_t> length = cursor.int32();
  if (!length) return false;
  if (*length < 1 || *length > kLongestWeightsHeaderString) {
    cursor.swap = true;
    length = static_cast<std::int32_t>(swapped(static_cast<std::uint32_t>(*length)));
  }
  WeightsLayout layout{gaussians.streams, gaussians.densities, senones};
  // The title, the header proper, then optional strings up to an empty one.
  for (int index = 0;; ++index) {
    if (index > 0) length = cursor.int32();
    if (!length || *length < 0 || *length > kLongestWeightsHeaderString) return false;
    if (*length == 0 && index >= 2) break;
    std::optional<std::string> line = cursor.text(static_cast<std::uint64_t>(*length));
    if (!line || line->empty()) return false;
    if (index < 2 && line->back() != '\0') return false;
    if (index >= 2) readWeightsHeaderString(*line, layout);
  }
  std::int32_t rows = layout.densities;
  std::int32_t columns = layout.senones;
  if (layout.clusters == 0) {
    std::optional<std::int32_t> readRows = cursor.count();
    std::optional<std::int32_t> readColumns = cursor.count();
    if (!readRows || !readColumns) return false;
    rows = *readRows;
    columns = *readColumns;
  }
  if (layout.streams != gaussians.streams || layout.densities != gaussians.densities ||
      layout.senones != senones || rows != gaussians.densities || columns != senones ||
      (layout.clusters != 0 && layout.clusters != 15 && layout.clusters != 16) ||
      (layout.bits != 8 && layout.bits != 4)) {
    return false;
  }
  std::uint64_t codebook = layout.clusters == 0 ? 0 : 16;
  std::uint64_t rowBytes = layout.bits == 4 ? (static_cast<std::uint64_t>(columns) + 1) / 2
                                            : static_cast<std::uint64_t>(columns);
  return cursor.skip(codebook + static_cast<std::uint64_t>(layout.streams) * rows * rowBytes);
}

bool isDirectory(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Missing is the engine's to report; anything but a regular file is not.
bool regularIfThere(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode);
}

// The dictionary is text without a header: a file cut short ends inside a
// line, and an empty one would make every transcript empty.
bool dictionaryWhole(const std::string& path) {
  RegularFile file(path);
  char last = '\0';
  return file.readAt(file.size() - 1, &last, 1) && last == '\n';
}

}  // namespace

bool sphinxModelLooksWhole(const SphinxModelFiles& files) {
  const std::string directory = files.acousticModel + "/";
  if (!isDirectory(files.acousticModel) || !dictionaryWhole(files.dictionary) ||
      !RegularFile(files.languageModel).isRegular()) {
    return false;
  }
  for (const char* name : {"mdef", "means", "variances", "transition_matrices", "sendump",
                           "mixture_weights", "feat.params", "noisedict"}) {
    if (!regularIfThere(directory + name)) return false;
  }
  RegularFile definition(directory + "mdef");
  std::optional<ModelDefinition> model = readModelDefinition(definition);
  if (!model) return false;
  RegularFile weights(directory + "sendump");
  // Without mixture weights in this form, or with a text model definition,
  // the engine reads what it needs with checked reads.
  if (!weights.isRegular() || model->senones == 0) return true;
  RegularFile means(directory + "means");
  std::optional<Gaussians> gaussians = readGaussianCounts(means);
  return gaussians && mixtureWeightsWhole(weights, *gaussians, model->senones);
}

}  // namespace orlimbo
