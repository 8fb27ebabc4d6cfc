// micwho links the C++ runtime in (MICWHO_STATIC_RUNTIME) so that one binary
// runs on every distribution. Built against a newer glibc, that runtime asks
// for two functions that older ones lack: libstdc++'s random_device for
// arc4random (glibc 2.36), libgcc's unwinder for _dl_find_object (2.35). The
// link (--wrap) sends both here, where they are made of what glibc has had
// for long, so the binary runs on glibc 2.34 (Ubuntu 22.04 has 2.35, RHEL 9
// 2.34).

#include <dlfcn.h>
#include <link.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdint>

extern "C" {

// What arc4random gives: 32 bits from the kernel's generator, which getrandom
// (glibc 2.25) reads. A read is cut short only by a signal.
std::uint32_t __wrap_arc4random() {
  std::uint32_t value = 0;
  while (getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
  }
  return value;
}

#ifdef DLFO_EH_SEGMENT_TYPE

namespace {

struct Search {
  std::uintptr_t address;
  dl_find_object* result;
  bool found;
};

// The loaded object whose segments hold the address: its whole mapping and
// its exception-handling segment, as the unwinder found them before
// _dl_find_object existed.
int findContaining(dl_phdr_info* info, size_t, void* data) {
  auto& search = *static_cast<Search*>(data);
  std::uintptr_t start = UINTPTR_MAX;
  std::uintptr_t end = 0;
  bool contains = false;
  void* ehFrame = nullptr;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    const std::uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
    if (segment.p_type == PT_LOAD) {
      if (begin < start) start = begin;
      if (begin + segment.p_memsz > end) end = begin + segment.p_memsz;
      if (search.address >= begin && search.address < begin + segment.p_memsz) contains = true;
    } else if (segment.p_type == DLFO_EH_SEGMENT_TYPE) {
      ehFrame = reinterpret_cast<void*>(begin);
    }
  }
  if (!contains) return 0;
  *search.result = dl_find_object{};
  search.result->dlfo_map_start = reinterpret_cast<void*>(start);
  search.result->dlfo_map_end = reinterpret_cast<void*>(end);
  search.result->dlfo_eh_frame = ehFrame;
  search.found = true;
  return 1;
}

}  // namespace

int __wrap__dl_find_object(void* address, dl_find_object* result) {
  Search search{reinterpret_cast<std::uintptr_t>(address), result, false};
  dl_iterate_phdr(findContaining, &search);
  if (!search.found) return -1;
  // Outside the iteration, which holds the loader's lock.
  Dl_info info;
  void* linkMap = nullptr;
  if (dladdr1(address, &info, &linkMap, RTLD_DL_LINKMAP) != 0) {
    result->dlfo_link_map = static_cast<link_map*>(linkMap);
  }
  return 0;
}

#endif

}  // extern "C"
