#include "platform/linux/loadable_module.h"

#include <link.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/linux/posix/regular_file.h"

// The executable's ELF header, as mapped; provided by the linker.
extern "C" const ElfW(Ehdr) __ehdr_start __attribute__((visibility("hidden")));

namespace orlimbo {
namespace {

// Far beyond any module this helper ships (a dozen program headers, a dynamic
// symbol table of a few kilobytes); larger counts are read as damage, so that
// a garbled header never makes the check read or allocate much.
constexpr std::uint64_t kMostProgramHeaders = 256;
constexpr std::uint64_t kMostSectionHeaders = 4096;
constexpr std::uint64_t kMostTableBytes = 4 << 20;

// The `count` items of type T at `offset`; nothing unless the file holds all
// of them and they could be read.
template <typename T>
std::optional<std::vector<T>> readItems(const RegularFile& file, std::uint64_t offset,
                                        std::uint64_t count) {
  if (count > kMostTableBytes / sizeof(T)) return std::nullopt;
  std::vector<T> items(count);
  if (!file.readAt(offset, items.data(), count * sizeof(T))) return std::nullopt;
  return items;
}

// A shared object for this machine, with header tables of the sizes this
// build's structures have.
bool fitsThisExecutable(const ElfW(Ehdr) & header) {
  // Only fields at the same place in both ELF classes are compared before
  // the class itself is known to match.
  const ElfW(Ehdr)& self = __ehdr_start;
  return std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
         header.e_ident[EI_CLASS] == self.e_ident[EI_CLASS] &&
         header.e_ident[EI_DATA] == self.e_ident[EI_DATA] && header.e_type == ET_DYN &&
         header.e_machine == self.e_machine && header.e_phentsize == sizeof(ElfW(Phdr)) &&
         header.e_phnum > 0 && header.e_phnum <= kMostProgramHeaders &&
         header.e_shentsize == sizeof(ElfW(Shdr)) && header.e_shnum > 0 &&
         header.e_shnum <= kMostSectionHeaders;
}

// Every segment's bytes are in the file, and there is something to load and
// a dynamic section to link it by.
bool segmentsInside(const RegularFile& file, const std::vector<ElfW(Phdr)>& segments) {
  bool loads = false;
  bool dynamic = false;
  for (const ElfW(Phdr) & segment : segments) {
    if (!file.holds(segment.p_offset, segment.p_filesz)) return false;
    loads = loads || segment.p_type == PT_LOAD;
    dynamic = dynamic || segment.p_type == PT_DYNAMIC;
  }
  return loads && dynamic;
}

bool definesSymbol(const RegularFile& file, const std::vector<ElfW(Shdr)>& sections,
                   std::string_view name) {
  for (const ElfW(Shdr) & table : sections) {
    if (table.sh_type != SHT_DYNSYM || table.sh_entsize != sizeof(ElfW(Sym)) ||
        table.sh_link >= sections.size()) {
      continue;
    }
    const ElfW(Shdr)& names = sections[table.sh_link];
    auto symbols = readItems<ElfW(Sym)>(file, table.sh_offset, table.sh_size / sizeof(ElfW(Sym)));
    auto text = readItems<char>(file, names.sh_offset, names.sh_size);
    if (names.sh_type != SHT_STRTAB || !symbols || !text) return false;
    for (const ElfW(Sym) & symbol : *symbols) {
      if (symbol.st_name >= text->size() || symbol.st_shndx == SHN_UNDEF) continue;
      // The binding sits in the same bits in both classes.
      unsigned char binding = ELF64_ST_BIND(symbol.st_info);
      if (binding != STB_GLOBAL && binding != STB_WEAK) continue;
      const char* start = text->data() + symbol.st_name;
      if (std::string_view(start, ::strnlen(start, text->size() - symbol.st_name)) == name) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

bool looksLikeLoadableModule(const std::string& path, const char* entryPoint) {
  RegularFile file(path);
  if (!file.isRegular()) return false;
  auto header = readItems<ElfW(Ehdr)>(file, 0, 1);
  if (!header || !fitsThisExecutable(header->front())) return false;
  auto segments = readItems<ElfW(Phdr)>(file, header->front().e_phoff, header->front().e_phnum);
  auto sections = readItems<ElfW(Shdr)>(file, header->front().e_shoff, header->front().e_shnum);
  return segments && sections && segmentsInside(file, *segments) &&
         definesSymbol(file, *sections, entryPoint);
}

}  // namespace orlimbo
