#include "pkg/sdk/model/huge_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/memory_maps.h"

namespace sdk {
namespace {

// A mapping of its own, so that no other allocation shares its pages.
class Mapping {
 public:
  explicit Mapping(std::size_t size) : size_(size) {
    base_ = static_cast<char*>(
        mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  }
  ~Mapping() {
    if (base_ != MAP_FAILED) munmap(base_, size_);
  }
  char* base() const { return base_; }

 private:
  std::size_t size_;
  char* base_;
};

TEST(HugePagesTest, MarksOnlyTheWholePagesOfALargeBuffer) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const bool kernel_has_them =
      std::filesystem::exists("/sys/kernel/mm/transparent_hugepage/enabled");
  Mapping m(32u << 20);
  ASSERT_NE(m.base(), MAP_FAILED);

  // A buffer starting and ending inside pages: the pages it only shares stay as they were.
  // Here it spans [100, 8 MiB + 300): the whole pages are those of [1 page, 8 MiB).
  char* data = m.base() + 100;
  const std::size_t size = (8u << 20) + 200;
  AdviseHugePages(data, size);
  EXPECT_FALSE(testfixtures::MarkedForHugePages(m.base()));
  EXPECT_EQ(testfixtures::MarkedForHugePages(m.base() + page), kernel_has_them);
  EXPECT_EQ(testfixtures::MarkedForHugePages(m.base() + (8u << 20) - 1), kernel_has_them);
  EXPECT_FALSE(testfixtures::MarkedForHugePages(m.base() + (8u << 20)));
  EXPECT_FALSE(testfixtures::MarkedForHugePages(m.base() + (16u << 20)));

  // The memory is the caller's still: it keeps what was written.
  data[0] = 'a';
  data[size - 1] = 'z';
  EXPECT_EQ(data[0], 'a');
  EXPECT_EQ(data[size - 1], 'z');
}

TEST(HugePagesTest, LeavesSmallBuffersAndNothingAlone) {
  Mapping m(8u << 20);
  ASSERT_NE(m.base(), MAP_FAILED);
  AdviseHugePages(m.base(), kHugePageWorthwhile - 1);
  EXPECT_FALSE(testfixtures::MarkedForHugePages(m.base() + (1u << 20)));
  AdviseHugePages(nullptr, 64u << 20);  // must not fault or mark anything
  EXPECT_FALSE(testfixtures::MarkedForHugePages(m.base() + (1u << 20)));
}

}  // namespace
}  // namespace sdk
