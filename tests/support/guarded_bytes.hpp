#pragma once

#include <cstddef>
#include <string_view>

namespace hanoi::testing {

// Bytes at the very end of a readable page, with an unreadable page after
// them: a check that reads one byte past the end of its view crashes here
// instead of reading a terminator or a neighbour by luck.
class BytesBeforeAGuardPage {
 public:
  explicit BytesBeforeAGuardPage(std::string_view bytes);
  BytesBeforeAGuardPage(const BytesBeforeAGuardPage&) = delete;
  BytesBeforeAGuardPage& operator=(const BytesBeforeAGuardPage&) = delete;
  BytesBeforeAGuardPage(BytesBeforeAGuardPage&&) = delete;
  BytesBeforeAGuardPage& operator=(BytesBeforeAGuardPage&&) = delete;
  ~BytesBeforeAGuardPage();

  [[nodiscard]] std::string_view view() const { return view_; }

 private:
  std::size_t page_;
  char* pages_;
  std::string_view view_;
};

}  // namespace hanoi::testing
