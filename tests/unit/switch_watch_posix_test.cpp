// The native watch on the registry switches and the registry's change counter (.generation in
// the root folder), with the counter spoiled in each way a person or a script can spoil it:
// truncated, deleted, replaced by another file, by a folder, by a dangling symbolic link or a
// FIFO, or left where the writing process may not write to it. Whatever happened to the counter,
// a change that another process has finished is seen by the next read, a key it made without
// values included; nothing kills the reading process; and where a counter can be used again the
// watch uses it, so that unchanged switches are not read again.
//
// The other process is this program started afresh (main/other_process_main.cpp), with none of
// this process's state: its own view of the counter is the one it finds at the counter's path.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "tests/unit/other_process.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using other_process::kKey;
using other_process::kNames;
using other_process::kRoot;

constexpr uint32_t kNotFound = 2;  // ERROR_FILE_NOT_FOUND
constexpr uid_t kNobody = 65534;

struct Answer {
    uint32_t status;
    uint32_t values[2];
    bool present[2];
};

bool operator==(const Answer& a, const Answer& b)
{
    return a.status == b.status && a.values[0] == b.values[0] && a.values[1] == b.values[1] &&
           a.present[0] == b.present[0] && a.present[1] == b.present[1];
}

std::ostream& operator<<(std::ostream& out, const Answer& a)
{
    return out << "{status " << a.status << ", " << a.values[0] << (a.present[0] ? "" : " (absent)") << ", "
               << a.values[1] << (a.present[1] ? "" : " (absent)") << "}";
}

Answer Values(uint32_t enable, uint32_t mask) { return Answer{0, {enable, mask}, {true, true}}; }
const Answer kNoKey{kNotFound, {0, 0}, {false, false}};
const Answer kNoValues{0, {0, 0}, {false, false}};

// A record of its own for every test, so that its watch is made under the test's root. A
// watch lives as long as the process, and so does the record it belongs to (kept where the
// leak checker finds it).
PlatformRegSwitches* NewSwitches()
{
    static auto* const records = new std::vector<PlatformRegSwitches*>;
    records->push_back(new PlatformRegSwitches{kRoot, kKey, {kNames[0], kNames[1]}, {}});
    return records->back();
}

Answer Read(PlatformRegSwitches* switches)
{
    Answer answer{};
    answer.status = Platform_RegReadSwitches(switches, answer.values, answer.present);
    return answer;
}

void SetHere(uint32_t enable, uint32_t mask)
{
    PlatformRegKey key = nullptr;
    ASSERT_EQ(Platform_RegOpenKey(kRoot, kKey, PlatformRegistryAccess::Write, &key), 0u);
    EXPECT_EQ(Platform_RegSetDword(key, kNames[0], enable), 0u);
    EXPECT_EQ(Platform_RegSetDword(key, kNames[1], mask), 0u);
    Platform_RegCloseKey(key);
}

// Runs the other process with these arguments, as the unprivileged user nobody when asked
// and this process is root (for whom permissions would not count); true when it made its change.
bool InOtherProcess(const std::vector<std::string>& arguments, bool unprivileged = false)
{
    // This program's file, opened before the fork: nobody may not be able to reach its path.
    static const int self = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (self < 0)
        return false;
    std::vector<std::string> words = {"posix_seam_tests", other_process::kFlag};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        if (unprivileged && geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
            _exit(126);
        execveat(self, "", argv.data(), environ, AT_EMPTY_PATH);
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class SwitchWatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "eappwd-watch-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        setenv("EAPPWD_REGISTRY_DIR", root_.c_str(), 1);
        SetHere(1, 0x10000);
        counter_ = root_ / ".generation";
        ASSERT_TRUE(fs::is_regular_file(counter_));
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // How many times the key is opened for the reads.
    static uint64_t OpensFor(PlatformRegSwitches* switches, int reads)
    {
        const uint64_t before = Platform_RegOpenCount();
        for (int i = 0; i < reads; ++i)
            Read(switches);
        return Platform_RegOpenCount() - before;
    }

    fs::path root_;
    fs::path counter_;
};

// What is done to the counter, and what the watch can do after it.
struct Spoiling {
    const char* name;
    void (*spoil)(const fs::path& root, const fs::path& counter);
    bool counterUsable;     // the watch can go on keeping its answer (false: reads every time)
    bool unprivilegedWriter;
};

void PrintTo(const Spoiling& spoiling, std::ostream* out) { *out << spoiling.name; }

void Truncate(const fs::path&, const fs::path& counter) { std::ofstream(counter, std::ios::trunc).close(); }
void Delete(const fs::path&, const fs::path& counter) { fs::remove(counter); }
// A new file of the same length renamed over it, the way a script replaces a file.
void Replace(const fs::path&, const fs::path& counter)
{
    const fs::path aside = counter.string() + ".new";
    std::ofstream(aside) << std::string(fs::file_size(counter), '\n');
    fs::rename(aside, counter);
}
void Folder(const fs::path&, const fs::path& counter)
{
    fs::remove(counter);
    fs::create_directory(counter);
}
void DanglingLink(const fs::path&, const fs::path& counter)
{
    fs::remove(counter);
    fs::create_symlink("no-such-folder/counter", counter);
}
void Fifo(const fs::path&, const fs::path& counter)
{
    fs::remove(counter);
    ASSERT_EQ(mkfifo(counter.c_str(), 0644), 0);
}
// Nobody may write to the counter; the registry's folders let everybody write.
void Unwritable(const fs::path& root, const fs::path& counter)
{
    fs::permissions(counter, fs::perms::none);
    fs::permissions(root, fs::perms::all);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_directory())
            fs::permissions(entry.path(), fs::perms::all);
        else if (entry.path() != counter)
            fs::permissions(entry.path(), fs::perms::all);
    }
}
void LeaveAlone(const fs::path&, const fs::path&) {}

const Spoiling kSpoilings[] = {
    {"Intact", LeaveAlone, true, false},
    {"Truncated", Truncate, true, false},
    {"Deleted", Delete, true, false},
    {"ReplacedByAnotherFile", Replace, true, false},
    {"ReplacedByAFolder", Folder, false, false},
    {"ReplacedByADanglingLink", DanglingLink, false, false},
    {"ReplacedByAFifo", Fifo, false, false},
    {"NotWritableForTheWriter", Unwritable, true, true},
};

class SpoiledCounter : public SwitchWatch, public ::testing::WithParamInterface<Spoiling> {};

TEST_P(SpoiledCounter, ChangesByAnotherProcessAreSeenAtTheNextRead)
{
    const Spoiling& s = GetParam();
    PlatformRegSwitches* switches = NewSwitches();
    EXPECT_EQ(Read(switches), Values(1, 0x10000));
    EXPECT_EQ(OpensFor(switches, 20), 0u) << "unchanged switches are read again";

    s.spoil(root_, counter_);
    EXPECT_EQ(Read(switches), Values(1, 0x10000));

    // Each change is made by a process of its own, then read at once: a read that kept an
    // earlier answer would give the one before.
    ASSERT_TRUE(InOtherProcess({"set", "0", "262144"}, s.unprivilegedWriter));
    EXPECT_EQ(Read(switches), Values(0, 0x40000));
    struct stat counter{};
    if (s.unprivilegedWriter && geteuid() == 0 && lstat(counter_.c_str(), &counter) == 0) {
        EXPECT_EQ(counter.st_uid, kNobody) << "the writer was not the one that may not write the counter";
    }
    ASSERT_TRUE(InOtherProcess({"delete"}, s.unprivilegedWriter));
    EXPECT_EQ(Read(switches), kNoKey);
    ASSERT_TRUE(InOtherProcess({"create"}, s.unprivilegedWriter));
    EXPECT_EQ(Read(switches), kNoValues);
    ASSERT_TRUE(InOtherProcess({"set", "1", "524288"}, s.unprivilegedWriter));
    EXPECT_EQ(Read(switches), Values(1, 0x80000));

    if (s.counterUsable)
        EXPECT_EQ(OpensFor(switches, 20), 0u) << "the watch did not take up a counter again";
    else
        EXPECT_EQ(OpensFor(switches, 20), 20u) << "without a counter every read must read the key";
}

INSTANTIATE_TEST_SUITE_P(Counter, SpoiledCounter, ::testing::ValuesIn(kSpoilings),
                         [](const ::testing::TestParamInfo<Spoiling>& c) { return std::string(c.param.name); });

// A watch that binds to the counter of another root gives a count it never gave before, even
// when the new counter has the same length as the old one: the new root's switches are read,
// not the old root's kept.
TEST_F(SwitchWatch, ANewRootWithAnEqualCounterIsReadAfresh)
{
    const fs::path first = root_;
    std::string pattern = (fs::temp_directory_path() / "eappwd-watch-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path second = pattern;
    setenv("EAPPWD_REGISTRY_DIR", second.c_str(), 1);
    SetHere(0, 0x80000);
    setenv("EAPPWD_REGISTRY_DIR", first.c_str(), 1);
    fs::resize_file(counter_, fs::file_size(second / ".generation"));

    PlatformRegSwitches* switches = NewSwitches();
    EXPECT_EQ(Read(switches), Values(1, 0x10000));
    setenv("EAPPWD_REGISTRY_DIR", second.c_str(), 1);
    // The root is looked at again every tenth of a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(Read(switches), Values(0, 0x80000));
    setenv("EAPPWD_REGISTRY_DIR", first.c_str(), 1);
    std::error_code ignored;
    fs::remove_all(second, ignored);
}

size_t OpenFiles()
{
    size_t count = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd")) {
        static_cast<void>(entry);
        ++count;
    }
    return count;
}

// A library unloaded while the process goes on gives its watch back, and with it every file the
// watch kept open; a read after that makes a new watch.
TEST_F(SwitchWatch, ReleasingAWatchClosesItsFiles)
{
    PlatformRegSwitches switches{kRoot, kKey, {kNames[0], kNames[1]}, {}};
    const size_t before = OpenFiles();
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(Read(&switches), Values(1, 0x10000));
        EXPECT_GT(OpenFiles(), before);
        Platform_RegReleaseSwitches(&switches);
        EXPECT_EQ(OpenFiles(), before);
    }
}

// A child forked without a new program shares its parent's open files, the watch's event
// queue among them: the child's reads must leave the parent's events to the parent.
TEST_F(SwitchWatch, AForkedChildLeavesItsParentsEventsAlone)
{
    PlatformRegSwitches* switches = NewSwitches();
    EXPECT_EQ(Read(switches), Values(1, 0x10000));
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char byte = 0;
        const bool told = read(go[0], &byte, 1) == 1;
        _exit(told && Read(switches) == Values(0, 0x40000) ? 0 : 1);
    }
    close(go[0]);
    ASSERT_TRUE(InOtherProcess({"set", "0", "262144"}));
    ASSERT_EQ(write(go[1], "x", 1), 1);
    close(go[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child did not see the change";
    EXPECT_EQ(Read(switches), Values(0, 0x40000));
}

// A trace line reads two records, one right after the other, and they share one look at the
// watches. A change finished before a line begins is seen by both reads of the line; one that
// comes between the two reads is seen by both reads of the next line, not later.
struct LineCase {
    const char* name;
    bool betweenTheReads;  // the change comes after the line's first read, else before the line
};

const LineCase kLineCases[] = {{"BeforeTheLine", false}, {"BetweenTheReads", true}};

class TraceLine : public SwitchWatch, public ::testing::WithParamInterface<LineCase> {};

TEST_P(TraceLine, AChangeIsSeenByTheNextLineAtTheLatest)
{
    const bool between = GetParam().betweenTheReads;
    PlatformRegSwitches* first = NewSwitches();
    PlatformRegSwitches* second = NewSwitches();
    struct LineReads {
        Answer first;
        Answer second;
        bool changed = true;
    };
    // One line; with enable, another process sets the first switch to it between the reads.
    const auto line = [&](uint32_t enable = 0) {
        LineReads reads;
        Platform_RegSwitchesLineBegin();
        reads.first = Read(first);
        if (enable != 0)
            reads.changed = InOtherProcess({"set", std::to_string(enable), "65536"});
        reads.second = Read(second);
        Platform_RegSwitchesLineEnd();
        return reads;
    };
    for (uint32_t enable = 2; enable <= 7; ++enable) {
        // First a line that finds nothing new: a look kept past its line would find the watches
        // quiet again after the change.
        const LineReads quiet = line();
        EXPECT_EQ(quiet.first, Values(enable - 1, 0x10000));
        EXPECT_EQ(quiet.second, Values(enable - 1, 0x10000));
        if (!between) {
            ASSERT_TRUE(InOtherProcess({"set", std::to_string(enable), "65536"}));
            const LineReads after = line();
            EXPECT_EQ(after.first, Values(enable, 0x10000)) << "a change before the line";
            EXPECT_EQ(after.second, Values(enable, 0x10000)) << "a change before the line";
        } else {
            ASSERT_TRUE(line(enable).changed);
        }
        const LineReads next = line();
        EXPECT_EQ(next.first, Values(enable, 0x10000)) << "the line after the change";
        EXPECT_EQ(next.second, Values(enable, 0x10000)) << "the line after the change";
    }
}

INSTANTIATE_TEST_SUITE_P(Switches, TraceLine, ::testing::ValuesIn(kLineCases),
                         [](const ::testing::TestParamInfo<LineCase>& c) { return std::string(c.param.name); });

// Many threads read one record while its counter is spoiled and mended in turn and the
// switches change: every read gives the switches of a change at least as recent as the last one
// finished before the read began.
TEST_F(SwitchWatch, ReadsOnManyThreadsFollowEveryChange)
{
    PlatformRegSwitches* switches = NewSwitches();
    std::atomic<uint32_t> finished{1};
    SetHere(1, 1);
    std::atomic<bool> stop{false};
    std::atomic<int> stale{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 6; ++t) {
        readers.emplace_back([&] {
            while (!stop.load(std::memory_order_acquire)) {
                const uint32_t atLeast = finished.load(std::memory_order_acquire);
                const Answer answer = Read(switches);
                if (answer.status == 0 && answer.present[1] && answer.values[1] < atLeast)
                    stale.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }
    // The readers make a missing counter again at any moment: nothing here may count on the
    // counter staying away.
    const fs::path aside = counter_.string() + ".aside";
    std::error_code ignored;
    for (uint32_t change = 2; change < 200; ++change) {
        switch (change % 6) {
        case 0: std::ofstream(counter_, std::ios::trunc).close(); break;
        case 1: fs::remove(counter_, ignored); break;
        case 2:
            while (!fs::is_directory(counter_)) {
                fs::remove(counter_, ignored);
                fs::create_directory(counter_, ignored);
            }
            break;
        case 3: fs::remove(counter_, ignored); break;
        case 4:
            std::ofstream(aside) << "\n";
            fs::rename(aside, counter_, ignored);
            break;
        default: break;
        }
        SetHere(1, change);
        finished.store(change, std::memory_order_release);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    stop.store(true, std::memory_order_release);
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(stale.load(), 0);
}

}  // namespace
