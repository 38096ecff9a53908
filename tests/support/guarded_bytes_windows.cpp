/*
 * Commits two adjacent pages, bars all access to the second and copies the bytes right up against
 * it.
 */
#include <windows.h>

#include <stdexcept>

#include "guarded_bytes.hpp"

namespace hanoi::testing {
namespace {

std::size_t page_size() {
  SYSTEM_INFO info{};
  ::GetSystemInfo(&info);
  return info.dwPageSize;
}

}  // namespace

BytesBeforeAGuardPage::BytesBeforeAGuardPage(std::string_view bytes)
    : page_(page_size()),
      pages_(static_cast<char*>(::VirtualAlloc(nullptr, 2 * page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE))) {
  // VirtualProtect fails when it has nowhere to store the old protection, even if nobody reads it.
  DWORD previous = 0;
  if (pages_ == nullptr || ::VirtualProtect(pages_ + page_, page_, PAGE_NOACCESS, &previous) == 0) {
    throw std::runtime_error("cannot map a guard page");
  }
  view_ = {pages_ + page_ - bytes.size(), bytes.size()};
  bytes.copy(pages_ + page_ - bytes.size(), bytes.size());
}

// MEM_RELEASE requires a size of 0 and frees both pages as one reservation.
BytesBeforeAGuardPage::~BytesBeforeAGuardPage() {
  ::VirtualFree(pages_, 0, MEM_RELEASE);
}

}  // namespace hanoi::testing
