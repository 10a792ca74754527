/*
 * Tests the Prefs store end to end: typed values are set in memory, written by Save to prefs.json
 * in a data folder, and read back by Open. Prefs is used through static calls and its state
 * outlives a test, so the fixture calls Reset around each one, and Reopen pairs Reset with Open so
 * that what is read afterwards must have come from disk. Two parameterized suites feed it damaged
 * files and failing saves, using LogWatch to count the log lines a step causes. The last test
 * works on environment variables instead and checks the default folder.
 */
#include "engine/core/prefs.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/log.h"

namespace fs = std::filesystem;
using engine::PrefEntry;
using engine::Prefs;
using engine::PrefValue;

namespace {

// Returns the raw bytes with no newline translation, so contents can be compared exactly. A
// missing file and an empty one both give an empty string.
std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream is a temporary that dies at the end of the statement, so the text is flushed and the
// file closed before the caller opens it again. Earlier content is replaced.
void WriteFile(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Log lines written since it was made; errors only count if every line is one.
struct LogWatch {
    // Taken at construction, so a LogWatch has to be made just before the step under test; lines
    // logged earlier are left out.
    uint64_t mark = engine::log::Next();
    // Puts the level in front of each text so that one string shows both: tests look for "ERROR "
    // at position 0. A level other than Error is shown as info.
    std::vector<std::string> Lines() const {
        std::vector<std::string> out;
        for (const engine::LogLine& l : engine::log::Since(mark, nullptr))
            out.push_back((l.level == engine::LogLevel::Error ? "ERROR " : "info ") + l.text);
        return out;
    }
};

// This process's temp file name: each writer has its own.
std::string OwnTempName() { return "prefs.json." + std::to_string(::getpid()) + ".tmp"; }

std::vector<std::string> DirNames(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // Directory iteration has no defined order. Sorting lets tests compare the whole list and rely
    // on positions such as names[1].
    std::sort(names.begin(), names.end());
    return names;
}

// Gives each test its own dir_ with the store folder data_ one level below it, so a test can put
// helper files in dir_ without them showing up in the listing of data_.
class PrefsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Prefs::Reset();
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Parameterized tests have a slash in their name, as in TestName/Truncated, and left in it
        // would add a folder level to the path.
        std::replace(name.begin(), name.end(), '/', '_');
        // The process id keeps test processes that run at the same time out of each other's
        // folders.
        dir_ = fs::path(::testing::TempDir()) / ("prefs_" + std::to_string(::getpid()) + "_" + name);
        fs::remove_all(dir_);
        // Only the path is set here. Open creates the folder, so a test that plants a file before
        // Open must create the folder itself.
        data_ = dir_ / "data";
    }
    void TearDown() override {
        Prefs::Reset();
        std::error_code ec;
        // Some tests take away write permission on the folder, and remove_all could then not
        // delete what is inside it. The error code overloads keep a missing folder from throwing
        // during cleanup.
        fs::permissions(data_, fs::perms::owner_all, ec);
        fs::remove_all(dir_, ec);
    }
    fs::path File() const { return data_ / "prefs.json"; }
    // Reopens as a new run of the program would: nothing kept from memory.
    void Reopen() {
        Prefs::Reset();
        Prefs::Open(data_);
    }

    fs::path dir_, data_;
};

TEST_F(PrefsTest, ValuesSurviveSaveAndReopenWithTheirTypes) {
    // Listed in byte order of the keys, from the empty key to the one starting with \xc3, because
    // the result of All() is compared with this list as a whole. 1e-40f lies below the smallest
    // normal float, so it checks that tiny values are not flushed to zero. The last key is split
    // into two literals because a hex escape would otherwise swallow the b and e of "ber" as
    // further digits.
    const std::vector<PrefEntry> expected = {
        {"", "string", std::string("empty key")},
        {"float.big", "float", -FLT_MAX},
        {"float.denormal", "float", 1e-40f},
        {"float.tenth", "float", 0.1f},
        {"int.max", "int", INT_MAX},
        {"int.min", "int", INT_MIN},
        {"text.empty", "string", std::string()},
        {"text.odd", "string", std::string("quote\" back\\ new\nline tab\t \xc3\xa9\xe2\x82\xac")},
        {"\xc3\xbc"
         "ber",
         "int", 7},
    };
    Prefs::Open(data_);  // folder is created on Open
    EXPECT_TRUE(fs::is_directory(data_));
    for (const auto& e : expected) {
        // The type text picks the setter and must match what the variant holds; std::get throws if
        // an entry in the table disagrees with itself.
        if (e.type == "int") Prefs::SetInt(e.key, std::get<int>(e.value));
        if (e.type == "float") Prefs::SetFloat(e.key, std::get<float>(e.value));
        if (e.type == "string") Prefs::SetString(e.key, std::get<std::string>(e.value));
    }
    ASSERT_TRUE(Prefs::Save());

    Prefs::Reset();
    // Shows that memory really is empty, so the comparison after Open can only be met from the
    // file.
    EXPECT_TRUE(Prefs::All().empty());
    Prefs::Open(data_);
    EXPECT_EQ(Prefs::All(), expected);
    // Exact equality is meant: the text in the file must carry enough digits to give back the same
    // float, not a near one.
    EXPECT_EQ(Prefs::GetFloat("float.tenth"), 0.1f);
    EXPECT_EQ(Prefs::GetInt("int.min"), INT_MIN);
    // Index 7 is the "text.odd" entry. Adding an entry before it in the table shifts this index.
    EXPECT_EQ(Prefs::GetString("text.odd"), std::get<std::string>(expected[7].value));
}

TEST_F(PrefsTest, MissingOrOtherTypedKeysReadAsTheDefault) {
    Prefs::Open(data_);
    EXPECT_EQ(Prefs::GetInt("none"), 0);
    EXPECT_EQ(Prefs::GetInt("none", -3), -3);
    EXPECT_EQ(Prefs::GetFloat("none", 2.5f), 2.5f);
    EXPECT_EQ(Prefs::GetString("none", "dflt"), "dflt");
    EXPECT_FALSE(Prefs::HasKey("none"));

    Prefs::SetInt("level", 4);
    // No conversion takes place between types: the stored int 4 reads as the float default -1, not
    // as 4.0.
    EXPECT_EQ(Prefs::GetFloat("level", -1.0f), -1.0f);
    EXPECT_EQ(Prefs::GetString("level", "x"), "x");
    EXPECT_EQ(Prefs::GetInt("level", 0), 4);

    // A set with another type replaces the type too.
    Prefs::SetString("level", "four");
    EXPECT_EQ(Prefs::GetInt("level", -1), -1);
    EXPECT_EQ(Prefs::GetString("level"), "four");
    // One key has one entry whatever its type. Keeping the int next to the string would give two
    // here.
    ASSERT_EQ(Prefs::All().size(), 1u);
    EXPECT_EQ(Prefs::All()[0].type, "string");
}

TEST_F(PrefsTest, DeleteKeyAndDeleteAllReachTheFileOnSave) {
    Prefs::Open(data_);
    Prefs::SetInt("a", 1);
    Prefs::SetFloat("b", 2.0f);
    Prefs::SetString("c", "3");
    ASSERT_TRUE(Prefs::Save());

    Prefs::DeleteKey("b");
    // Deleting a key that does not exist is allowed and does not make the next Save fail.
    Prefs::DeleteKey("never there");
    ASSERT_TRUE(Prefs::Save());
    // Without the reopen these checks would only look at memory, where "b" is gone even if the
    // file still had it.
    Reopen();
    EXPECT_TRUE(Prefs::HasKey("a"));
    EXPECT_FALSE(Prefs::HasKey("b"));
    EXPECT_TRUE(Prefs::HasKey("c"));

    Prefs::DeleteAll();
    EXPECT_TRUE(Prefs::All().empty());
    ASSERT_TRUE(Prefs::Save());
    Reopen();
    EXPECT_TRUE(Prefs::All().empty());
}

TEST_F(PrefsTest, UnsavedChangesAreNotOnDisk) {
    Prefs::Open(data_);
    Prefs::SetInt("kept", 1);
    ASSERT_TRUE(Prefs::Save());
    Prefs::SetInt("lost", 2);
    // Neither the unsaved set nor this unsaved delete may reach the file. Reopen goes through
    // Reset, so the test also fails if Reset were to write pending changes out instead of dropping
    // them.
    Prefs::DeleteAll();
    Reopen();
    EXPECT_EQ(Prefs::GetInt("kept"), 1);
    EXPECT_FALSE(Prefs::HasKey("lost"));
}

TEST_F(PrefsTest, SaveLeavesNoTempFileAndAStaleOneDoesNoHarm) {
    Prefs::Open(data_);
    Prefs::SetInt("score", 10);
    ASSERT_TRUE(Prefs::Save());
    EXPECT_EQ(DirNames(data_), std::vector<std::string>{"prefs.json"});

    // A crash mid-save leaves a torn temp file beside the intact store.
    WriteFile(data_ / "prefs.json.tmp", R"({"version": 1, "values": {"score": {"ty)");
    LogWatch watch;
    Reopen();
    // A leftover temp file is not treated as a damaged store: opening beside it logs nothing and
    // reads prefs.json.
    EXPECT_TRUE(watch.Lines().empty());
    EXPECT_EQ(Prefs::GetInt("score"), 10);
    Prefs::SetInt("score", 11);
    ASSERT_TRUE(Prefs::Save());
    // The planted name has no process id, so it differs from this process's own temp name; by the
    // end of this save it must be gone all the same.
    EXPECT_EQ(DirNames(data_), std::vector<std::string>{"prefs.json"});
    Reopen();
    EXPECT_EQ(Prefs::GetInt("score"), 11);
}

// A reader that opened the file before a save keeps reading the old content, whole: the
// save put a new file in its place instead of rewriting the old one in place (which is
// what could be torn by a crash half-way).
TEST_F(PrefsTest, SaveReplacesTheFileInsteadOfRewritingIt) {
    Prefs::Open(data_);
    Prefs::SetString("name", "old");
    ASSERT_TRUE(Prefs::Save());
    const std::string before = ReadFile(File());
    const fs::path link = dir_ / "old-inode";
    // A hard link is a second name for the same file on disk. Writing in place would change what
    // the link shows, while putting a new file under the name leaves the link with the old
    // content. It lives in dir_, outside the store folder.
    fs::create_hard_link(File(), link);

    Prefs::SetString("name", "a much longer new value than before");
    ASSERT_TRUE(Prefs::Save());
    EXPECT_EQ(ReadFile(link), before) << "the old file was written over in place";
    // Compares file identity rather than content: after the save the two names must refer to
    // different files.
    EXPECT_FALSE(fs::equivalent(link, File()));
    Reopen();
    EXPECT_EQ(Prefs::GetString("name"), "a much longer new value than before");
}

struct DamagedCase {
    const char* name;
    // A plain pointer, so the text must outlive the tests: the cases use string literals or the
    // namespace-level kDeepValue. Text after a zero byte would not be written.
    const char* content;
    const char* reason;  // expected in the error line
};

// gtest finds this by argument type and uses it in its messages, which keeps the content, up to
// 200,000 brackets long, out of the output.
void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.name; }

// A value nested so deep that copying or printing it by recursion would overflow the stack.
const std::string kDeepValue = R"({"version": 1, "values": {"k": {"type": "string", "value": )" +
                               std::string(100000, '[') + std::string(100000, ']') + "}}}";

class PrefsDamagedTest : public PrefsTest, public ::testing::WithParamInterface<DamagedCase> {};

// Opening a damaged file must leave the store empty but usable, log one error, and rename the
// file. The test then saves a new value to show that the damaged copy and the new store live side
// by side.
TEST_P(PrefsDamagedTest, ReadsEmptyLogsOnceAndKeepsTheFileAside) {
    const DamagedCase& c = GetParam();
    fs::create_directories(data_);
    WriteFile(File(), c.content);

    LogWatch watch;
    Prefs::Open(data_);
    std::vector<std::string> lines = watch.Lines();
    ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
    // rfind with start position 0 can only match at the beginning, so this is a starts-with check.
    EXPECT_EQ(lines[0].rfind("ERROR ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(File().string()), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
    EXPECT_TRUE(Prefs::All().empty());

    std::vector<std::string> names = DirNames(data_);
    // One name means the file was moved, not copied: prefs.json itself is no longer there.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].rfind("prefs.json.damaged-", 0), 0u) << names[0];
    EXPECT_NE(lines[0].find(names[0]), std::string::npos) << "error line names where the file went";
    const fs::path aside = data_ / names[0];

    Prefs::SetInt("fresh", 1);
    ASSERT_TRUE(Prefs::Save());
    // The copy set aside must still hold the damaged text byte for byte after a new store was
    // saved.
    EXPECT_EQ(ReadFile(aside), c.content);
    Reopen();
    EXPECT_EQ(Prefs::GetInt("fresh"), 1);
    // The new prefs.json and the one damaged copy. Reopening a good file must not set another one
    // aside.
    EXPECT_EQ(DirNames(data_).size(), 2u);
}

// The cases go from text that does not parse, through a wrong outer shape, to single bad entries.
// The number limits differ: 4294967296 is 2^32 and too big for an int, 1e300 fits a double but not
// a float, and 1e400 does not even fit a double, so it gets its own message. Case names become
// part of the test name and may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrefsDamagedTest,
    ::testing::Values(
        DamagedCase{"Truncated", R"({"version": 1, "values": {"a": {"type": "int", "val)", "line 1, column"},
        DamagedCase{"Empty", "", "line 1, column"},
        DamagedCase{"Garbage", "\x01\x02 not json\n", "line 1, column"},
        DamagedCase{"TopLevelArray", "[1, 2]", "not an object"},
        DamagedCase{"NoVersion", R"({"values": {}})", "version"},
        DamagedCase{"FutureVersion", R"({"version": 9, "values": {}})", "version"},
        DamagedCase{"ValuesNotObject", R"({"version": 1, "values": []})", "values"},
        DamagedCase{"EntryNotRecord", R"({"version": 1, "values": {"k": 5}})", "'k'"},
        DamagedCase{"UnknownType", R"({"version": 1, "values": {"k": {"type": "bool", "value": true}}})",
                    "unknown type"},
        DamagedCase{"IntTooBig", R"({"version": 1, "values": {"k": {"type": "int", "value": 4294967296}}})",
                    "32-bit"},
        DamagedCase{"IntAsFraction", R"({"version": 1, "values": {"k": {"type": "int", "value": 1.5}}})",
                    "32-bit"},
        DamagedCase{"FloatOverflow", R"({"version": 1, "values": {"k": {"type": "float", "value": 1e300}}})",
                    "range"},
        DamagedCase{"StringAsNumber", R"({"version": 1, "values": {"k": {"type": "string", "value": 3}}})",
                    "not a string"},
        DamagedCase{"NumberBeyondDouble",
                    R"({"version": 1, "values": {"k": {"type": "float", "value": 1e400}}})",
                    "values.k.value: number 1e400 is beyond double range"},
        DamagedCase{"NestedTooDeep", kDeepValue.c_str(), "nest deeper than 1000 levels"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PrefsTest, DamagedFileThatCannotMoveIsNeverSavedOver) {
    if (::geteuid() == 0) GTEST_SKIP() << "root can rename inside a read-only folder";
    fs::create_directories(data_);
    WriteFile(File(), "{broken");
    // Read and execute still let Open find and read the file, but without write permission nothing
    // in the folder can be renamed or created.
    fs::permissions(data_, fs::perms::owner_read | fs::perms::owner_exec);
    LogWatch watch;
    Prefs::Open(data_);
    EXPECT_EQ(watch.Lines().size(), 1u);
    Prefs::SetInt("k", 1);
    // Saving now would replace content that could not be set aside, so Save has to refuse and
    // leave the file as it is.
    EXPECT_FALSE(Prefs::Save());
    EXPECT_EQ(ReadFile(File()), "{broken");

    fs::permissions(data_, fs::perms::owner_all);
    // No second Open is needed: this Save first gets the damaged file out of the way and then
    // writes the values held in memory, which leaves two files.
    ASSERT_TRUE(Prefs::Save());
    std::vector<std::string> names = DirNames(data_);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(ReadFile(data_ / names[1]), "{broken");  // prefs.json.damaged-* sorts after prefs.json
    Reopen();
    EXPECT_EQ(Prefs::GetInt("k"), 1);
}

TEST_F(PrefsTest, HandEditedFileWithWholeNumberFloatLoads) {
    fs::create_directories(data_);
    // The value 2 has no decimal point, so JSON reads it as an integer. A float entry accepts
    // that, while an int entry given 1.5 is refused as damaged.
    WriteFile(File(), R"({"version": 1, "values": {"volume": {"type": "float", "value": 2}}})");
    Prefs::Open(data_);
    EXPECT_EQ(Prefs::GetFloat("volume"), 2.0f);
}

// Each case breaks saving in a different way, then repairs it.
struct SaveFailure {
    const char* name;
    std::function<bool(const fs::path& data)> breakIt;  // false: cannot be staged here, skip
    // Must undo breakIt completely, because the test expects the next Save to succeed.
    std::function<void(const fs::path& data)> repair;
};

void PrintTo(const SaveFailure& c, std::ostream* os) { *os << c.name; }

class PrefsSaveFailureTest : public PrefsTest, public ::testing::WithParamInterface<SaveFailure> {};

// Saves once, breaks saving, and checks that the failed Save costs nothing: the values stay in
// memory, the old file stays as it was, and a retry after the repair stores everything.
TEST_P(PrefsSaveFailureTest, ReturnsFalseKeepsMemoryAndTheOldFile) {
    Prefs::Open(data_);
    Prefs::SetInt("old", 1);
    ASSERT_TRUE(Prefs::Save());
    const std::string before = ReadFile(File());

    // 64 KiB is well over the 4096-byte file limit of the WriteFailsMidway case, so that write is
    // sure to run into it.
    Prefs::SetString("new", std::string(64 * 1024, 'x'));
    if (!GetParam().breakIt(data_)) GTEST_SKIP() << "cannot stage this failure as this user";
    LogWatch watch;
    bool saved = Prefs::Save();
    std::vector<std::string> lines = watch.Lines();
    // The line says what the folder holds after the failure, as it is before the repair.
    const char* truth = fs::is_regular_file(File()) ? "keeps its earlier content" : "nothing is stored yet";
    // Repairs before the first check on the result, because a failing ASSERT returns at once and
    // would leave the file size limit or the permissions in force for later tests.
    GetParam().repair(data_);

    EXPECT_FALSE(saved);
    ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
    EXPECT_EQ(lines[0].rfind("ERROR ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(File().string()), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(truth), std::string::npos) << lines[0];
    EXPECT_EQ(Prefs::GetInt("old"), 1);
    EXPECT_EQ(Prefs::GetString("new").size(), 64u * 1024);
    // In the case that removes the folder there is no old file left to compare, so this check is
    // skipped there, as is the folder listing below.
    if (fs::exists(File())) {
        EXPECT_EQ(ReadFile(File()), before);
    }
    if (fs::is_directory(data_)) {
        for (const std::string& name : DirNames(data_))
            EXPECT_FALSE(name.ends_with(".tmp")) << "failed save left " << name;
    }

    // Nothing is set again before this retry, so the earlier failure must not have marked the
    // values as saved.
    ASSERT_TRUE(Prefs::Save());
    Reopen();
    EXPECT_EQ(Prefs::GetString("new").size(), 64u * 1024);
}

// Holds the process limit between breakIt and repair, which are separate lambdas.
rlimit savedLimit;

// The first case takes the whole folder away, so the error must say nothing is stored yet; the
// others leave prefs.json in place. In the last case SIGXFSZ is ignored because its default action
// ends the process, whereas ignoring it turns the oversized write into an ordinary error.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrefsSaveFailureTest,
    ::testing::Values(SaveFailure{"FolderRemovedAndBlockedByAFile",
                                  [](const fs::path& d) {
                                      fs::remove_all(d);
                                      WriteFile(d, "a file where the folder should be");
                                      return true;
                                  },
                                  [](const fs::path& d) { fs::remove(d); }},
                      SaveFailure{"TempNameTaken",
                                  [](const fs::path& d) { return fs::create_directory(d / OwnTempName()); },
                                  [](const fs::path& d) { fs::remove(d / OwnTempName()); }},
                      SaveFailure{"ReadOnlyFolder",
                                  [](const fs::path& d) {
                                      if (::geteuid() == 0) return false;  // root writes anyway
                                      fs::permissions(d, fs::perms::owner_read | fs::perms::owner_exec);
                                      return true;
                                  },
                                  [](const fs::path& d) { fs::permissions(d, fs::perms::owner_all); }},
                      // The disk fills up halfway through writing the temp file.
                      SaveFailure{"WriteFailsMidway",
                                  [](const fs::path&) {
                                      ::signal(SIGXFSZ, SIG_IGN);
                                      ::getrlimit(RLIMIT_FSIZE, &savedLimit);
                                      rlimit small = savedLimit;
                                      // Only the soft limit is lowered, so an ordinary user may
                                      // raise it back to the saved value.
                                      small.rlim_cur = 4096;
                                      return ::setrlimit(RLIMIT_FSIZE, &small) == 0;
                                  },
                                  [](const fs::path&) { ::setrlimit(RLIMIT_FSIZE, &savedLimit); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PrefsTest, ValuesJsonCannotHoldAreRejectedWithAnError) {
    Prefs::Open(data_);
    Prefs::SetFloat("f", 1.0f);
    Prefs::SetString("s", "ok");
    // JSON has no way to write NaN or infinity and its text must be valid UTF-8. The bytes
    // \xff\xfe never occur in UTF-8, and \xc3 at the end of the key starts a character that is not
    // finished.
    const std::vector<std::function<void()>> bad = {
        [] { Prefs::SetFloat("f", NAN); },
        [] { Prefs::SetFloat("f", INFINITY); },
        [] { Prefs::SetString("s", "\xff\xfe"); },
        [] { Prefs::SetInt("bad\xc3", 1); },
    };
    for (size_t i = 0; i < bad.size(); ++i) {
        // A new watch for each case, so every rejected call has to log exactly one line of its
        // own.
        LogWatch watch;
        bad[i]();
        EXPECT_EQ(watch.Lines().size(), 1u) << "case " << i;
    }
    EXPECT_EQ(Prefs::GetFloat("f"), 1.0f);
    EXPECT_EQ(Prefs::GetString("s"), "ok");
    // Still "f" and "s" only: the entry with the bad key was not added, and the old values were
    // not touched.
    EXPECT_EQ(Prefs::All().size(), 2u);
    EXPECT_TRUE(Prefs::Save());
}

TEST_F(PrefsTest, SaveBeforeOpenFailsButKeepsValues) {
    Prefs::SetInt("early", 3);
    LogWatch watch;
    // Before Open there is no folder to write to. Save reports this with one line and keeps the
    // value.
    EXPECT_FALSE(Prefs::Save());
    EXPECT_EQ(watch.Lines().size(), 1u);
    EXPECT_EQ(Prefs::GetInt("early"), 3);
}

TEST(PrefsDataDir, FollowsXdgThenHome) {
    struct Case {
        // An empty optional means the variable is unset, which is a different case from set to an
        // empty string; both fall back to HOME.
        std::optional<std::string> xdg, home;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"/xdg/data", "/home/u", "/xdg/data/nightshift"},
        {std::nullopt, "/home/u", "/home/u/.local/share/nightshift"},
        {"", "/home/u", "/home/u/.local/share/nightshift"},
        {"relative/data", "/home/u", "/home/u/.local/share/nightshift"},  // relative XDG paths are invalid
    };
    // Copies the value at once, because the pointer from getenv may stop being valid when the
    // variable is changed.
    auto keep = [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    auto put = [](const char* name, const std::optional<std::string>& v) {
        if (v)
            ::setenv(name, v->c_str(), 1);
        else
            ::unsetenv(name);
    };
    const auto oldXdg = keep("XDG_DATA_HOME"), oldHome = keep("HOME");
    for (const Case& c : cases) {
        put("XDG_DATA_HOME", c.xdg);
        put("HOME", c.home);
        EXPECT_EQ(Prefs::DefaultDataDir(), fs::path(c.expected)) << c.xdg.value_or("<unset>");
    }
    // The environment belongs to the whole process, so later tests would see the changed values.
    // The loop uses EXPECT, which does not return on failure, so these lines are still reached.
    put("XDG_DATA_HOME", oldXdg);
    put("HOME", oldHome);
}

}  // namespace
