/*
 * Maps two adjacent pages, takes all access from the second and copies the bytes so that their end
 * touches it.
 */
#include <sys/mman.h>
#include <unistd.h>

#include <stdexcept>

#include "guarded_bytes.hpp"

namespace hanoi::testing {

BytesBeforeAGuardPage::BytesBeforeAGuardPage(std::string_view bytes)
    : page_(static_cast<std::size_t>(::sysconf(_SC_PAGESIZE))),
      pages_(
          static_cast<char*>(::mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))) {
  if (pages_ == MAP_FAILED || ::mprotect(pages_ + page_, page_, PROT_NONE) != 0) {
    throw std::runtime_error("cannot map a guard page");
  }
  // With pages of 4096 bytes, 10 bytes start at offset 4086; the bytes must fit in one page.
  view_ = {pages_ + page_ - bytes.size(), bytes.size()};
  bytes.copy(pages_ + page_ - bytes.size(), bytes.size());
}

BytesBeforeAGuardPage::~BytesBeforeAGuardPage() {
  ::munmap(pages_, 2 * page_);
}

}  // namespace hanoi::testing
