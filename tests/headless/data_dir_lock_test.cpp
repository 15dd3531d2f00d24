// One server per data folder: the lock itself, two real daemons on one
// folder, a killed holder, and the console's logic against a daemon both
// ways round. A refused start touches nothing of the holder's folder.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "app/CServerDlg.h"
#include "app/ConsoleView.h"
#include "base/DataDirLock.h"
#include "headless/ServerdClients.h"
#include "headless/ServerdProcess.h"
#include "world/WorldMap.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(DataDirLock, ASecondHolderIsRefusedWithTheFirstsPidUntilItLetsGo) {
  TempDir dir;
  const std::string folder = dir.path().string();
  DataDirLock first, second;
  ASSERT_TRUE(first.Acquire(folder).ok());
  EXPECT_EQ(Text(ReadFile(dir.File("quellmoor.lock"))), std::to_string(::getpid()) + "\n");

  // Another open file of the same process is refused as another process is.
  long holder = -1;
  const Status refused = second.Acquire(folder, &holder);
  EXPECT_EQ(refused.step(), Status::Step::kLock);
  EXPECT_EQ(refused.errorCode(), 0);
  EXPECT_EQ(refused.subject(), dir.File("quellmoor.lock"));
  EXPECT_EQ(holder, ::getpid());
  EXPECT_FALSE(second.held());

  first.Release();
  EXPECT_TRUE(second.Acquire(folder, &holder).ok());
  EXPECT_EQ(holder, 0);
}

TEST(DataDirLock, ALockFileThatCannotBeLockedFailsAtOnceWithItsReason) {
  TempDir dir;
  fs::create_directory(dir.File("dir-as-lock"));
  fs::create_directory(dir.File("dir-as-lock/quellmoor.lock"));
  fs::create_directory(dir.File("fifo-as-lock"));
  ASSERT_EQ(::mkfifo(dir.File("fifo-as-lock/quellmoor.lock").c_str(), 0644), 0);
  fs::create_directory(dir.File("link-as-lock"));
  fs::create_symlink(dir.File("elsewhere"), dir.File("link-as-lock/quellmoor.lock"));

  struct Case {
    std::string folder;
    Status::Step step;
    int errorCode;
  };
  const Case cases[] = {
      {dir.File("missing"), Status::Step::kOpen, ENOENT},
      {dir.File("dir-as-lock"), Status::Step::kOpen, EISDIR},
      {dir.File("fifo-as-lock"), Status::Step::kFormat, 0},  // never waits for a writer
      {dir.File("link-as-lock"), Status::Step::kOpen, ELOOP},
  };
  for (const Case& c : cases) {
    DataDirLock lock;
    const Status status = lock.Acquire(c.folder);
    EXPECT_EQ(status.step(), c.step) << c.folder;
    EXPECT_EQ(status.errorCode(), c.errorCode) << c.folder;
    EXPECT_EQ(status.subject(), c.folder + "/quellmoor.lock");
    EXPECT_FALSE(lock.held());
  }
  EXPECT_FALSE(fs::exists(dir.File("elsewhere")));
}

// A console front end that keeps its fields and nothing else.
class FieldsView : public ConsoleView {
 public:
  std::string FieldText(int id) const override {
    const auto it = fields.find(id);
    return it == fields.end() ? std::string() : it->second;
  }
  void SetFieldText(int id, const std::string& text) override { fields[id] = text; }
  void FocusControl(int) override {}
  void ShowMessage(const std::string&, const std::string& text, MessageKind) override { messages.push_back(text); }
  std::optional<std::string> RunWelcomeEditor(const std::string&) override { return std::nullopt; }
  void RunAboutBox() override {}
  void CloseConsole(ConsoleResult) override {}
  void StartTimer(std::chrono::milliseconds) override {}
  void StopTimer() override {}

  std::map<int, std::string> fields;
  std::vector<std::string> messages;
};

// What a refused start must leave alone: every name in the folder, and each
// file's size, inode and modification time.
std::map<std::string, std::string> FolderState(const std::string& folder) {
  std::map<std::string, std::string> state;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    struct stat info {};
    ::lstat(entry.path().c_str(), &info);
    state[entry.path().string()] = std::to_string(info.st_size) + " " + std::to_string(info.st_ino) + " " +
                                   std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
  }
  return state;
}

class DataDirLockServers : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(data_);
    // A world that was there before: a painted map and a stored character.
    auto map = WorldMap::Create();
    ASSERT_NE(map, nullptr);
    map->FillInitialPattern();
    map->SetTile(100, 200, 42);
    ASSERT_TRUE(map->SaveToFile(data_ + "/Server.map").ok());
    WriteFile(data_ + "/Spieler.dat", {1, 2, 3, 4});
  }
  std::vector<std::string> Args() const { return {"--port", "0", "--data-dir", data_, "--backups", "0"}; }
  std::string LogPath(const std::string& name) const { return dir_.File(name + ".log"); }
  // The refused daemon's one data_dir line, checked for the holder's pid.
  void ExpectRefusedBy(ServerdProcess& refused, long holder) {
    EXPECT_EQ(refused.WaitExit(), 1);
    const auto line = refused.WaitForLine("event=data_dir ");
    ASSERT_TRUE(line) << refused.Log();
    EXPECT_NE(line->find("level=error"), std::string::npos) << *line;
    EXPECT_NE(line->find("result=failed step=lock"), std::string::npos) << *line;
    EXPECT_NE(line->find("msg=\"in use by pid " + std::to_string(holder) + "\""), std::string::npos) << *line;
    EXPECT_EQ(refused.CountLines("event=listening"), 0) << refused.Log();
    EXPECT_EQ(refused.CountLines("event=map_load"), 0) << refused.Log();
  }

  Watchdog watchdog_{120s};
  TempDir dir_;
  std::string data_ = dir_.File("data");
};

TEST_F(DataDirLockServers, ASecondDaemonRefusesAndTouchesNothingAKilledOneLeavesTheFolderFree) {
  ServerdProcess first(Args(), LogPath("first"));
  ASSERT_TRUE(first.WaitForLine("event=ready")) << first.Log();
  const auto before = FolderState(data_);

  ServerdProcess second(Args(), LogPath("second"));
  ExpectRefusedBy(second, first.pid());
  EXPECT_EQ(FolderState(data_), before);
  // The first serves on as if nothing had happened.
  EXPECT_TRUE(ConnectLoopback(first.ListeningPort()).valid());

  // SIGKILL runs no clean-up: the kernel alone lets the lock go.
  ASSERT_TRUE(first.Signal(SIGKILL));
  first.WaitExit();
  ServerdProcess third(Args(), LogPath("third"));
  ASSERT_TRUE(third.WaitForLine("event=ready")) << third.Log();
  EXPECT_TRUE(third.WaitForLine("event=map_load .*result=ok")) << third.Log();
  EXPECT_EQ(Text(ReadFile(data_ + "/quellmoor.lock")), std::to_string(third.pid()) + "\n");
  ASSERT_TRUE(third.Signal(SIGTERM));
  EXPECT_EQ(third.WaitExit(), 0) << third.Log();
}

// The consoles keep their world in the working folder; their logic is the
// same in both, so CServerDlg stands for them here.
TEST_F(DataDirLockServers, TheConsoleAndTheDaemonRefuseEachOther) {
  const fs::path cwd = fs::current_path();
  fs::current_path(data_);
  struct Back {
    fs::path to;
    ~Back() { fs::current_path(to); }
  } back{cwd};

  {
    ServerdProcess daemon(Args(), LogPath("daemon"));
    ASSERT_TRUE(daemon.WaitForLine("event=ready")) << daemon.Log();
    const auto before = FolderState(data_);
    FieldsView view;
    CServerDlg dlg(view);  // Server.map and Spieler.dat in the working folder
    dlg.OnInitDialog();
    view.fields[kIdPort] = "0";
    dlg.SwitchOn();
    const std::string refusal = "Ordner schon von Server " + std::to_string(daemon.pid()) + " belegt: nicht eingeschaltet!";
    EXPECT_EQ(dlg.statusText(), refusal);
    EXPECT_EQ(view.fields[kIdStatusText], refusal);
    EXPECT_TRUE(view.messages.empty());
    EXPECT_FALSE(dlg.server().listening());
    EXPECT_EQ(dlg.server().map(), nullptr);
    dlg.OnSaveMap();  // no map, so no file: the operator is told to switch on
    EXPECT_EQ(FolderState(data_), before);

    ASSERT_TRUE(daemon.Signal(SIGTERM));
    EXPECT_EQ(daemon.WaitExit(), 0) << daemon.Log();
    // Once the daemon is gone, the same console switches on.
    dlg.SwitchOn();
    EXPECT_EQ(dlg.statusText(), "Heyo listen ist eingeschaltet!");
    EXPECT_TRUE(dlg.server().listening());
  }

  FieldsView view;
  CServerDlg dlg(view);
  dlg.OnInitDialog();
  view.fields[kIdPort] = "0";
  dlg.SwitchOn();
  ASSERT_TRUE(dlg.server().listening()) << dlg.statusText();
  const auto before = FolderState(data_);
  ServerdProcess daemon(Args(), LogPath("daemon-refused"));
  ExpectRefusedBy(daemon, ::getpid());
  EXPECT_EQ(FolderState(data_), before);
}

}  // namespace
