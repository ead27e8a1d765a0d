// Large decodes in a program that keeps freed memory, as zel does: the next
// large decode reuses what the last one freed instead of faulting fresh memory
// in page by page.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "pkg/sdk/model/kept_heap.h"
#include "pkg/sdk/model/records_k8s_pod.h"

namespace sdk {
namespace {

long PageFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt + usage.ru_majflt;
}

// A pod list of at least `bytes` bytes; each name is too long to live inside
// its string, so it has memory of its own.
std::string PodList(std::size_t bytes, std::size_t& pods) {
  std::string text = R"({"kind":"PodList","items":[)";
  for (pods = 0; text.size() < bytes; ++pods) {
    if (pods > 0) text += ',';
    text += R"({"apiVersion":"v1","kind":"Pod","name":"web-)" + std::to_string(pods) +
            R"(-with-a-long-name","namespace":"prod","labels":{"app":"web","tier":"frontend"},)"
            R"("spec":{"containers":[{"name":"app","image":"registry.example/web:1.2.3",)"
            R"("args":["--port=8080","--verbose"]}]}})";
  }
  text += "]}";
  return text;
}

// Three decodes of a 16 MiB list in a fresh process after KeepFreedMemory, and
// one of a text that needs a rewrite; the number of failed checks, each told
// on stderr.
int DecodeInAKeptHeap() {
  int failures = 0;
  auto check = [&failures](bool ok, const std::string& what) {
    if (!ok) {
      std::fprintf(stderr, "%s\n", what.c_str());
      ++failures;
    }
  };
  KeepFreedMemory();
  check(FreedMemoryKept(), "the allocator refused the settings");
  std::size_t pods = 0;
  const std::string text = PodList(16u << 20, pods);
  for (int i = 0; i < 3; ++i) {
    auto list = std::make_unique<V1PodList>();
    const long before = PageFaults();
    errors::Status s = list->UnmarshalJSON(text);
    const long faults = PageFaults() - before;
    check(s.ok(), "a decode failed");
    if (!s.ok()) break;
    const std::vector<V1Pod>& items = list->GetItems();
    check(items.size() == pods &&
              items.back().GetName() == "web-" + std::to_string(pods - 1) + "-with-a-long-name",
          "the records differ from the text");
    if (i > 0) {
      // The memory the last one freed: next to none of the text's 4,096 pages.
      check(faults < 256,
            "decode " + std::to_string(i + 1) + " faulted " + std::to_string(faults) + " pages in");
    }
  }
  // A text the parser rejects at first is parsed again once rewritten: the
  // structural index it freed after the first try is sized again for the second.
  std::string lone = text;
  lone.replace(lone.find("prod"), 4, "\\ud800");
  V1PodList list;
  check(list.UnmarshalJSON(lone).ok() && list.GetItems().front().GetNamespace() == "\xef\xbf\xbd",
        "a rewritten text decoded wrongly");
  return failures;
}

TEST(KeptMemoryDeathTest, LargeDecodesReuseWhatTheLastOneFreed) {
  // A process of its own, started afresh: the allocator settings are the whole
  // process's, and its heap holds nothing of the tests before.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(DecodeInAKeptHeap()), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace sdk
