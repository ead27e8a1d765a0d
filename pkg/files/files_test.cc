#include "pkg/files/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "pkg/errors/values.h"
#include "tests/temp_dir_test.h"

namespace files {
namespace {

namespace fs = std::filesystem;
using testfixtures::TempDirTest;
Disk& disk_ = RealDiskInstance();
using yamlio::FormatGoValue;
using yamlio::YamlValue;

using FilesTest = TempDirTest;

TEST_F(FilesTest, ReadAndParseByType) {
  Put("v.yaml", "a: 1.0\nb: [x]\n", 0644);
  Put("v.json", "{\"a\": \"1.0\", \"n\": 2, \"z\": null}", 0644);
  auto yaml = ReadAndParse("v.yaml", "yaml", Input::kDefinitionFile, disk_);
  ASSERT_TRUE(yaml.ok());
  EXPECT_EQ((*yaml)["b"][0].Scalar(), "x");
  auto yml = ReadAndParse("v.yaml", "yml", Input::kDefinitionFile, disk_);
  ASSERT_TRUE(yml.ok());
  auto json = ReadAndParse("v.json", "json", Input::kDefinitionFile, disk_);
  ASSERT_TRUE(json.ok());
  EXPECT_EQ(yamlio::FormatGoValue((*json)["a"]), "1.0");  // a JSON text stays a text
  EXPECT_EQ(yamlio::FormatGoValue((*json)["n"]), "2");
  EXPECT_TRUE((*json)["z"].IsNull());

  auto upper = ReadAndParse("v.yaml", "YAML", Input::kDefinitionFile, disk_);
  ASSERT_FALSE(upper.ok());
  EXPECT_EQ(upper.error(), errors::ErrInvalidFileType);
  auto missing = ReadAndParse("missing.yaml", "toml", Input::kDefinitionFile, disk_);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(), "open missing.yaml: no such file or directory");
  EXPECT_FALSE(ReadAndParse("v.yaml", "json", Input::kDefinitionFile, disk_).ok());
}

TEST_F(FilesTest, WriteYAMLNormalisesTheName) {
  for (const char* name : {"a.yml", "a.yaml", "a", "a.yml.yaml"}) {
    fs::remove("a.yaml");
    ASSERT_TRUE(WriteYAML(yamlio::YamlValue::Map().Add("k", yamlio::YamlValue::Text("v")), name,
                          false, disk_)
                    .ok());
    EXPECT_EQ(Read("a.yaml"), "k: v\n") << name;
  }
  EXPECT_EQ(NormaliseYAMLName("yaml"), "yaml.yaml");  // too short to strip
  EXPECT_EQ(NormaliseYAMLName("x.yml"), "x.yaml");
}

TEST_F(FilesTest, WriteFileFoldersAndModes) {
  ::umask(022);
  ASSERT_TRUE(WriteFile("one", "out/sub/x.yaml", false, disk_).ok());
  EXPECT_EQ(Read("out/sub/x.yaml"), "one");
  EXPECT_EQ(Mode("out/sub/x.yaml"), 0644u);
  EXPECT_EQ(Mode("out/sub"), 0755u);

  // Owner-only over an existing looser file leaves 0600.
  Put("secret.yaml", "old", 0644);
  ASSERT_TRUE(WriteFile("new", "secret.yaml", true, disk_).ok());
  EXPECT_EQ(Read("secret.yaml"), "new");
  EXPECT_EQ(Mode("secret.yaml"), 0600u);

  // Without it an existing file keeps its own mode.
  Put("plain.txt", "old", 0640);
  ASSERT_TRUE(WriteFile("new", "plain.txt", false, disk_).ok());
  EXPECT_EQ(Mode("plain.txt"), 0640u);

  // A generated file is never written through a symbolic link: the link and
  // its target stay as they were.
  fs::create_symlink("plain.txt", "link.txt");
  errors::Status through = WriteFile("via link", "link.txt", false, disk_);
  ASSERT_FALSE(through.ok());
  EXPECT_EQ(through.error().Message(),
            "refusing to write link.txt: it is a symbolic link (to plain.txt)");
  EXPECT_TRUE(fs::is_symlink("link.txt"));
  EXPECT_EQ(Read("plain.txt"), "new");
  // The disk's own writes (the tool's files in its home folder) follow the
  // link and replace the target, not the link.
  ASSERT_TRUE(disk_.WriteFile("link.txt", "via link", FileMode{}).ok());
  EXPECT_TRUE(fs::is_symlink("link.txt"));
  EXPECT_EQ(Read("plain.txt"), "via link");

  // No temporary files are left behind.
  for (const auto& e : fs::directory_iterator(".")) {
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
  }
  // A folder in the way fails and is reported.
  fs::create_directory("busy");
  EXPECT_FALSE(WriteFile("x", "busy", false, disk_).ok());
  Put("file", "", 0644);
  EXPECT_FALSE(WriteFile("x", "file/inner.txt", false, disk_).ok());
}

// Below the working folder no folder of a generated file may be a link,
// however the path names it; the working folder itself, and folders above or
// outside it, may be.
TEST_F(FilesTest, GeneratedFilesAreNotWrittenThroughLinkedFolders) {
  const std::string root = home_.Root();
  const std::string victims = root + "/victims";
  fs::create_directories(victims);
  fs::create_directory_symlink(victims, "linked");
  fs::create_directories("real");
  fs::create_directory_symlink(victims, "real/inner");
  fs::create_directory_symlink(Dir(), root + "/alias");  // the working folder by another name
  fs::create_directory_symlink(victims, root + "/elsewhere");
  const std::string to = " is a symbolic link (to " + victims + ")";

  const struct {
    std::string path;
    std::string link;  // the folder refused; "" when the write goes ahead
    std::string lands;
  } cases[] = {
      {"linked/x.yaml", "linked", ""},
      {"linked/new/x.yaml", "linked", ""},
      {"real/inner/x.yaml", "real/inner", ""},
      {"./real//inner/x.yaml", "./real//inner", ""},
      {"real/../linked/x.yaml", "real/../linked", ""},
      {"../work/linked/x.yaml", "../work/linked", ""},
      {Dir() + "/linked/x.yaml", Dir() + "/linked", ""},
      {root + "/alias/linked/x.yaml", root + "/alias/linked", ""},
      {root + "/alias/out/x.yaml", "", Dir() + "/out/x.yaml"},
      {"real/sub/../x.yaml", "", Dir() + "/real/x.yaml"},
      {root + "/elsewhere/x.yaml", "", victims + "/x.yaml"},
      {"../elsewhere/y.yaml", "", victims + "/y.yaml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    errors::Status st = WriteFile("generated", c.path, false, disk_);
    if (c.link.empty()) {
      ASSERT_TRUE(st.ok()) << st.error().Message();
      EXPECT_EQ(Read(c.lands), "generated");
      continue;
    }
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().Message(), "refusing to write " + c.path + ": " + c.link + to);
    // Asked of the disk directly, with its folders there already.
    st = disk_.WriteFile(c.path, "generated", FileMode{.refuse_links = true});
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().Message(), "refusing to write " + c.path + ": " + c.link + to);
  }
  std::vector<std::string> in_victims;
  for (const auto& e : fs::directory_iterator(victims)) {
    in_victims.push_back(e.path().filename().string());
  }
  std::sort(in_victims.begin(), in_victims.end());
  EXPECT_EQ(in_victims, (std::vector<std::string>{"x.yaml", "y.yaml"}));  // the two outside

  // The tool's own files keep following links.
  ASSERT_TRUE(disk_.MakeDirs("linked/own", 0700).ok());
  ASSERT_TRUE(disk_.WriteFile("linked/own/config.yaml", "mine", FileMode{}).ok());
  EXPECT_EQ(Read(victims + "/own/config.yaml"), "mine");
}

// A FIFO (like a device) is written in place, whether named directly or
// through a link: replacing it would leave a regular file in its place.
TEST_F(FilesTest, WriteFileWritesAFifoInPlace) {
  ASSERT_EQ(::mkfifo("pipe", 0644), 0);
  ASSERT_EQ(::chmod("pipe", 0644), 0);
  fs::create_symlink("pipe", "to-pipe");
  for (const char* name : {"pipe", "to-pipe"}) {
    // An open reader lets the writer open the FIFO without waiting.
    int reader = ::open("pipe", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    errors::Status st = disk_.WriteFile(name, "through the pipe", kOwnerOnly);
    EXPECT_TRUE(st.ok()) << name << ": " << st.error().Message();
    char buf[64] = {};
    ssize_t n = ::read(reader, buf, sizeof buf);
    ::close(reader);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "through the pipe") << name;
    EXPECT_TRUE(fs::is_fifo("pipe")) << name;
    EXPECT_EQ(Mode("pipe"), 0644u) << name;  // not forced to 0600
    if (!fs::is_fifo("pipe")) break;
  }
  // Without a reader the write fails at once rather than waiting.
  errors::Status unread = disk_.WriteFile("pipe", "nobody reads", FileMode{});
  ASSERT_FALSE(unread.ok());
  EXPECT_EQ(unread.error().Message(), "open pipe: no such device or address");
  EXPECT_TRUE(fs::is_fifo("pipe"));
}

TEST_F(FilesTest, ReadFileWithALimit) {
  Put("small", std::string(10, 'x'), 0644);
  auto fits = disk_.ReadFile("small", 10);
  ASSERT_TRUE(fits.ok());
  EXPECT_EQ(*fits, std::string(10, 'x'));
  auto over = disk_.ReadFile("small", 9);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().Message(), "read small: file is larger than 9 bytes");
  // A file without end is cut off, not read into memory.
  EXPECT_FALSE(disk_.ReadFile("/dev/zero", 1 << 20).ok());
}

// An input file is a regular file or a pipe within its kind's limit; a
// device is refused unread, and too much text is refused once the limit is
// passed, naming the setting that lifts it.
TEST_F(FilesTest, InputFilesAreBoundedFilesOrPipes) {
  const InputLimits saved = CurrentInputLimits();
  SetInputLimits({.values_file = 10, .definition_file = 4});
  Put("ten", std::string(10, 'x'), 0644);
  auto fits = ReadInputFile("ten", Input::kValuesFile, disk_);
  ASSERT_TRUE(fits.ok()) << fits.error().Message();
  EXPECT_EQ(*fits, std::string(10, 'x'));
  auto over = ReadInputFile("ten", Input::kDefinitionFile, disk_);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().Message(),
            "read ten: file is larger than 4 bytes (the limit ZEL_MAX_INPUT_FILE_BYTES sets)");
  Put("eleven", std::string(11, 'x'), 0644);
  over = ReadInputFile("eleven", Input::kValuesFile, disk_);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().Message(),
            "read eleven: file is larger than 10 bytes (the limit ZEL_MAX_VALUES_FILE_BYTES sets)");

  for (const char* device : {"/dev/zero", "/dev/null", "/dev/tty", "."}) {
    auto refused = disk_.ReadInput(device, 1 << 20);
    ASSERT_FALSE(refused.ok()) << device;
    if (std::string(device) != "/dev/tty") {  // may be unopenable here
      EXPECT_EQ(refused.error().Message(),
                "read " + std::string(device) + ": not a regular file or pipe");
    }
  }

  // A FIFO outside the working folder whose writer comes later is waited
  // for and read to its end; one that writes more than the limit is cut off.
  const std::string fifo = home_.Home() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& text : {std::string("a: 1\n"), std::string(11, 'y')}) {
    std::thread writer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
      ::close(fd);
    });
    auto got = ReadInputFile(fifo, Input::kValuesFile, disk_);
    writer.join();
    if (text.size() <= 10) {
      ASSERT_TRUE(got.ok()) << got.error().Message();
      EXPECT_EQ(*got, text);
    } else {
      EXPECT_FALSE(got.ok());
    }
  }
  // An unnamed pipe, as a shell's `<(...)` hands it over, whose writer is
  // already done.
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ASSERT_EQ(::write(fds[1], "b: 2\n", 5), 5);
  ::close(fds[1]);
  auto piped = ReadInputFile("/proc/self/fd/" + std::to_string(fds[0]), Input::kValuesFile, disk_);
  ASSERT_TRUE(piped.ok()) << piped.error().Message();
  EXPECT_EQ(*piped, "b: 2\n");
  ::close(fds[0]);
  SetInputLimits(saved);
}

// What a repository can carry is a path inside the working folder: there an
// input file must be a regular file, so that neither a FIFO nor a link to a
// pipe of the process (its own output, read back) is waited on or read. The
// same pipe through a path outside the folder, as a shell's `<(...)` gives
// it, is read.
TEST_F(FilesTest, InputFilesInsideTheWorkingFolderAreRegularFiles) {
  // A pipe whose writer is done (read through a link first, so that a
  // reader that takes pipes here fails at once rather than waits), and one
  // whose writer is this process, as its standard output would be.
  int done[2], open_pipe[2];
  ASSERT_EQ(::pipe2(done, O_CLOEXEC), 0);
  ASSERT_EQ(::write(done[1], "b: 2\n", 5), 5);
  ::close(done[1]);
  ASSERT_EQ(::pipe2(open_pipe, O_CLOEXEC), 0);
  const std::string read_end = "/proc/self/fd/" + std::to_string(done[0]);
  fs::create_symlink(read_end, "in.yaml");
  fs::create_symlink("/proc/self/fd/" + std::to_string(open_pipe[1]), "devspace.yaml");
  fs::create_directories("sub");
  fs::create_directory_symlink("/proc/self/fd", "fd");
  ASSERT_EQ(::mkfifo("fifo.yaml", 0600), 0);
  for (const std::string& path :
       std::vector<std::string>{"in.yaml", Dir() + "/in.yaml", "sub/../in.yaml",
                                "fd/" + std::to_string(done[0]), "./devspace.yaml", "fifo.yaml"}) {
    auto got = ReadInputFile(path, Input::kDefinitionFile, disk_);
    ASSERT_FALSE(got.ok()) << path;
    EXPECT_EQ(got.error().Message(), "read " + path + ": not a regular file") << path;
  }
  ::close(open_pipe[0]);
  ::close(open_pipe[1]);
  auto piped = ReadInputFile(read_end, Input::kDefinitionFile, disk_);
  ASSERT_TRUE(piped.ok()) << piped.error().Message();
  EXPECT_EQ(*piped, "b: 2\n");
  ::close(done[0]);
  // A regular file inside, also through a link that leads outside, is read.
  Put(home_.Home() + "/outside.yaml", "c: 3\n", 0644);
  fs::create_symlink(home_.Home() + "/outside.yaml", "linked.yaml");
  auto linked = ReadInputFile("linked.yaml", Input::kDefinitionFile, disk_);
  ASSERT_TRUE(linked.ok()) << linked.error().Message();
  EXPECT_EQ(*linked, "c: 3\n");
}

// Where a path is written and where it leads, seen from the working folder.
TEST_F(FilesTest, PlaceOfAPath) {
  const std::string home = home_.Home();
  Put("file", "", 0644);
  Put(home + "/outside", "", 0644);
  fs::create_directories("sub/deeper");
  fs::create_symlink(home + "/outside", "out-link");
  fs::create_symlink("sub", "in-link");
  fs::create_directory_symlink(home, "home-link");
  fs::create_symlink("missing-target", "dangling");
  fs::create_symlink("/proc/self/fd/1", "stdout-link");
  const std::string work_name = fs::path(Dir()).filename().string();
  const struct {
    std::string path;
    bool written_inside, resolves_inside;
  } cases[] = {
      {"file", true, true},
      {"./file", true, true},
      {"", true, true},
      {".", true, true},
      {"new.yaml", true, true},
      {"sub/deeper/new/x.yaml", true, true},
      // Below a file: no such path, kept as written.
      {"file/x.yaml", true, true},
      {"missing/../file", true, true},
      {"sub/../file", true, true},
      {"in-link/deeper", true, true},
      {Dir() + "/file", true, true},
      {"../" + work_name + "/file", true, true},
      {"..", false, false},
      {"../x", false, false},
      // A sibling whose name begins with the working folder's is outside.
      {"../" + work_name + "-x/f", false, false},
      {Dir() + "-x/f", false, false},
      {Dir() + "x", false, false},
      {"sub/../../x", false, false},
      {home + "/outside", false, false},
      {"/dev/fd/63", false, false},
      {"/", false, false},
      {"out-link", true, false},
      {"home-link/outside", true, false},
      {"home-link/new.yaml", true, false},
      // ".." after a link leaves its target, as the system reads it.
      {"home-link/../" + work_name + "/file", true, true},
      {"in-link/../file", true, true},
      {"home-link/../x", true, false},
      {"dangling", true, false},
      {"stdout-link", true, false},
      // An absolute path through the folder above.
      {home + "/../" + work_name + "/file", true, true},
  };
  for (const auto& c : cases) {
    Place place = PlaceOf(c.path);
    EXPECT_EQ(place.written_inside, c.written_inside) << c.path;
    EXPECT_EQ(place.resolves_inside, c.resolves_inside) << c.path;
  }
}

// The folder lock excludes other holders until the handle goes.
TEST_F(FilesTest, FolderLockIsExclusive) {
  fs::create_directory("locked");
  auto first = disk_.LockFolder("locked");
  ASSERT_TRUE(first.ok()) << first.error().Message();
  std::atomic<bool> second_held{false};
  std::thread other([&] {
    auto second = disk_.LockFolder("locked");
    second_held = second.ok();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(second_held);
  first->reset();
  other.join();
  EXPECT_TRUE(second_held);
  EXPECT_FALSE(disk_.LockFolder("missing").ok());
}

TEST_F(FilesTest, CanonicalResolvesLinksAndFailsOnMissingPaths) {
  fs::create_directories("real/inner");
  fs::create_directory_symlink("real", "alias");
  std::string here = fs::canonical(".").string();
  auto via_link = disk_.Canonical("./alias/inner/../inner");
  ASSERT_TRUE(via_link.ok()) << via_link.error().Message();
  EXPECT_EQ(*via_link, here + "/real/inner");
  auto missing = disk_.Canonical("alias/none");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(), "realpath alias/none: no such file or directory");
}

TEST_F(FilesTest, Base64AndPathSplit) {
  Put("b.txt", "hello?", 0644);
  auto got = ReadFileAndParseToBase64("b.txt", disk_);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->first, "hello?");
  EXPECT_EQ(got->second, "aGVsbG8/");
  EXPECT_EQ(ToBase64("ab"), "YWI=");
  EXPECT_EQ(ToBase64("a"), "YQ==");
  EXPECT_EQ(ToBase64("\xfb\xff"), "+/8=");
  EXPECT_EQ(ToBase64(""), "");
  for (const std::string& bytes :
       std::vector<std::string>{"", "a", "ab", "abc", "abcd", std::string("\0\xff\x10", 3)}) {
    EXPECT_EQ(FromBase64(ToBase64(bytes)).value(), bytes);
  }
  EXPECT_EQ(*FromBase64("YWJj\nZA=="), "abcd");
  std::string prefix;
  struct Bad {
    const char* text;
    const char* message;
  } bad[] = {{"YWJj*A==", "illegal base64 data at input byte 4"},
             {"+g=x", "illegal base64 data at input byte 2"},
             {"YWI", "illegal base64 data at input byte 0"},
             {"YQ==YQ==", "illegal base64 data at input byte 4"},
             {"Y===", "illegal base64 data at input byte 1"}};
  for (const auto& b : bad) {
    auto r = FromBase64(b.text, &prefix);
    ASSERT_FALSE(r.ok()) << b.text;
    EXPECT_EQ(r.error().Message(), b.message);
  }
  (void)FromBase64("YWJjZA*", &prefix);
  EXPECT_EQ(prefix, "abc");
  EXPECT_FALSE(ReadFileAndParseToBase64("none", disk_).ok());
  EXPECT_EQ(removeBaseFromPath("out/sub/x.yaml"), std::make_pair(true, std::string("out/sub")));
  EXPECT_EQ(removeBaseFromPath("x.yaml"), std::make_pair(false, std::string()));
}

}  // namespace
}  // namespace files
