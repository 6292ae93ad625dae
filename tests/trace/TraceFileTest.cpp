// The trace file: path rules, creation, the head and the empty file, the
// DriverSetup switches, the periodic save with its size limit, and closing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "TraceTestSupport.h"
#include "platform/win/Module.h"
#include "platform/win/Process.h"
#include "trace/TraceText.h"

namespace {

using namespace tracetest;
namespace fs = std::filesystem;

// The exact bytes of a file without records: the root is a single empty element. It fits only when
// no stylesheet was found, since that adds a line before the root.
constexpr std::string_view kEmptyFile = "<?xml version=\"1.0\"?>\r\n<TraceRecords/>\r\n";

// One traced call: IIviDCPwrOutput::put_VoltageLevel(val).
void TraceCall(CTraceFile& file, double val = 12.5) {
  // Declared before the trace object so that it is still alive when that object's destructor reads
  // it. The record is written by that destructor, so it is in the file once TraceCall returns.
  HRESULT result = S_OK;
  static constexpr std::string_view kNames[] = {"val"};
  CMethodTrace trace(&file, "IIviDCPwrOutput", "put_VoltageLevel", result, CTraceSignature{kNames}, val);
}

// Takes calendar values and converts them to the offsets of std::tm: May 2024 becomes tm_mon 4 and
// tm_year 124. The weekday, day of the year and daylight saving fields stay 0.
std::tm LocalTm(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

// Gives each test its own folder, clock and trace. The order of the members matters: iviRoot is
// initialized from dir, and trace comes last so that it is destroyed first, while the clock it
// points to and the folder of its file still exist.
class TraceFileTest : public ::testing::Test {
 protected:
  TraceFileTest() { trace.SetClock(&clock); }

  TempDir dir;
  // No stylesheet unless a test makes one below dir.
  EnvScope iviRoot{"IVI_STANDARD_ROOT_DIR", dir.path().c_str()};
  FakeClock clock;
  CTraceFile trace;
};

// --- paths ---------------------------------------------------------------------------------

TEST(TraceFilePathTest, TraceNameRules) {
  struct Case {
    std::string_view name, cwd, expected;
  } cases[] = {
      {"run", "/cwd", "/cwd/run.xml"},
      {"/logs/run.log", "/cwd", "/logs/run.log"},     // an extension stays
      {"sub/run.XML", "/cwd", "/cwd/sub/run.XML"},    // relative: below the current directory
      {"run.xml", "/cwd", "/cwd/run.xml"},
      {"/abs/run", "/cwd", "/abs/run.xml"},
      {"my.dir/run", "/cwd", "/cwd/my.dir/run.xml"},  // a dot in a folder is no extension
      {"run", "", "run.xml"},                         // no current directory known
  };
  for (const Case& c : cases) EXPECT_EQ(CTraceFile::MakeTraceFilePath(c.name, c.cwd), c.expected) << c.name;
}

TEST(TraceFilePathTest, StylesheetRules) {
  // An empty name stands for trace.xslt. A bare name is placed in the folder and gets .xslt unless
  // it has an extension, whereas a name with a slash gets neither, so sub/t stays sub/t.
  const std::string folder = "/ivi/Components/Orvane";
  struct Case {
    std::string_view transform, expected;
  } cases[] = {
      {"", "/ivi/Components/Orvane/trace.xslt"},
      {"my", "/ivi/Components/Orvane/my.xslt"},
      {"t.xslt", "/ivi/Components/Orvane/t.xslt"},
      {"t.XSL", "/ivi/Components/Orvane/t.XSL"},
      {"/x/t.xslt", "/x/t.xslt"},  // a path is used unchanged
      {"sub/t", "sub/t"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CTraceFile::ComposeTransformPath(c.transform, folder), c.expected) << c.transform;
  EXPECT_EQ(CTraceFile::MakeTraceTransformPath("my", folder), "/ivi/Components/Orvane/my.xslt");
}

TEST(TraceFilePathTest, StylesheetFolderIsTheCompanysFolderBelowTheIviRoot) {
  TempDir dir;
  const std::string root = dir.path().string();
  EXPECT_EQ(CTraceFile::GetModuleCompanyName(), "Orvane");
  // The company's folder does not exist yet, so the fallback folder is returned, although that one
  // is missing too. Once the folder is created, the same call gives the other answer: the disk is
  // looked at on each call.
  EXPECT_EQ(CTraceFile::GetTraceTransformDir(root, "Orvane"), root + "/Components/Halvern Systems");
  fs::create_directories(dir.path() / "Components" / "Orvane");
  EXPECT_EQ(CTraceFile::GetTraceTransformDir(root, "Orvane"), root + "/Components/Orvane");
  // Set only now, because the calls above get the root as an argument and this last one has to
  // find it in the environment.
  EnvScope env("IVI_STANDARD_ROOT_DIR", root.c_str());
  EXPECT_EQ(CTraceFile::GetDefaultTraceTransformDir(), root + "/Components/Orvane");
}

TEST(TraceFilePathTest, DefaultNameCarriesProcessIdAndLocalTime) {
  const std::tm t = LocalTm(2024, 5, 1, 13, 45, 12);
  EXPECT_EQ(CTraceFile::MakeDefaultTraceFileName("OrvaneTolm", 4242, t), "OrvaneTolm_4242_2024-05-01_13-45-12.xml");
  // The number goes before the extension, and without it no suffix is written.
  EXPECT_EQ(CTraceFile::MakeDefaultTraceFileName("OrvaneTolm", 4242, t, 2), "OrvaneTolm_4242_2024-05-01_13-45-12_2.xml");
  // The slash in the identifier becomes an underscore, otherwise the name would point into another
  // folder. Single digits are padded, so 9:05:07 gives 09-05-07.
  EXPECT_EQ(CTraceFile::MakeDefaultTraceFileName("a/b", 1, LocalTm(2000, 12, 31, 9, 5, 7)), "a_b_1_2000-12-31_09-05-07.xml");
}

// --- creating the file ----------------------------------------------------------------------------

TEST_F(TraceFileTest, AFileClosedBeforeAnyCallHoldsTheEmptyRoot) {
  StartTracing(trace, dir);
  EXPECT_EQ(trace.State(), TraceFileOpen);
  EXPECT_EQ(trace.FilePath(), dir / "run.xml");
  trace.CloseFile();
  EXPECT_EQ(trace.State(), TraceFileClosed);
  EXPECT_FALSE(trace.IsFileOpen());
  EXPECT_EQ(ReadFile(dir / "run.xml"), kEmptyFile);
}

TEST_F(TraceFileTest, TraceNameGetsXmlAndIsCreatedAnew) {
  // Longer than the new content on purpose: if the file were overwritten without being truncated,
  // the rest of the old text would follow the root and the comparison would fail.
  WriteFile(dir / "run.xml", "old content that is longer than the new file ..........................");
  TraceSetup setup;
  setup.Trace = true;
  setup.TraceName = dir / "run";
  trace.ApplySetup(setup);
  ASSERT_EQ(trace.Start("OrvaneTolm"), S_OK);
  trace.CloseFile();
  EXPECT_EQ(ReadFile(dir / "run.xml"), kEmptyFile);
}

TEST_F(TraceFileTest, NewFileHasMode0644LessTheUmask) {
  // The umask can only be read by setting it, so it is put back at once. With a mask of 022 the
  // file gets 0644, with 077 it gets 0600.
  const mode_t mask = umask(0);
  umask(mask);
  StartTracing(trace, dir);
  struct stat st {};
  ASSERT_EQ(stat((dir / "run.xml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask);
}

TEST_F(TraceFileTest, RelativeTraceNameIsBelowTheCurrentDirectory) {
  CurrentDirScope cwd(dir.path());
  fs::create_directory(dir.path() / "sub");
  TraceSetup setup;
  setup.Trace = true;
  setup.TraceName = "sub/run.XML";
  trace.ApplySetup(setup);
  ASSERT_EQ(trace.Start("OrvaneTolm"), S_OK);
  // Compared with the current directory as the system reports it, which can differ from dir.path()
  // when the temporary folder is reached through a symbolic link.
  EXPECT_EQ(trace.FilePath(), (fs::current_path() / "sub" / "run.XML").string());
  trace.CloseFile();
  EXPECT_EQ(ReadFile(dir.path() / "sub" / "run.XML"), kEmptyFile);
}

TEST_F(TraceFileTest, FilesThatCannotBeCreatedFailStart) {
  // A symbolic link as the last component is not followed.
  WriteFile(dir / "target.txt", "keep");
  fs::create_symlink(dir / "target.txt", dir / "link.xml");
  // A FIFO without a reader fails at once instead of blocking.
  ASSERT_EQ(mkfifo((dir / "pipe.xml").c_str(), 0600), 0);
  fs::create_directory(dir.path() / "folder.xml");
  // Each name already has its extension, so the path in the failure text is the name unchanged.
  // The four cases are a link, a FIFO, a missing folder and a folder in place of the file.
  const std::string names[] = {dir / "link.xml", dir / "pipe.xml", dir / "no/such/folder/run.xml", dir / "folder.xml"};
  for (const std::string& name : names) {
    CTraceFile t;
    TraceSetup setup;
    setup.Trace = true;
    setup.TraceName = name;
    t.ApplySetup(setup);
    EXPECT_TRUE(FAILED(t.Start("OrvaneTolm"))) << name;
    EXPECT_FALSE(t.IsFileOpen()) << name;
    EXPECT_EQ(t.State(), TraceFileClosed) << name;
    EXPECT_TRUE(t.StartFailure().starts_with("Trace file '" + name + "': ")) << t.StartFailure();
  }
  // The link's target keeps its content, so it was neither truncated nor written through the link.
  EXPECT_EQ(ReadFile(dir / "target.txt"), "keep");
  CTraceFile t;
  TraceSetup setup;
  setup.Trace = true;
  setup.TraceName = dir / "no/such/folder/run.xml";
  t.ApplySetup(setup);
  // The ENOENT of the missing folder is reported as Win32 error 3, that is HRESULT 0x80070003,
  // while the failure text carries the system's own message.
  EXPECT_EQ(t.Start("OrvaneTolm"), HRESULT_FROM_WIN32(3));  // ERROR_PATH_NOT_FOUND
  EXPECT_EQ(t.StartFailure(), "Trace file '" + (dir / "no/such/folder/run.xml") + "': No such file or directory.");
  // A later Start that succeeds has nothing to describe.
  setup.TraceName = dir / "run.xml";
  // The same object is used again: a failed Start leaves it able to start, and the next success
  // clears the old failure text.
  t.ApplySetup(setup);
  EXPECT_EQ(t.Start("OrvaneTolm"), S_OK);
  EXPECT_EQ(t.StartFailure(), "");
}

TEST_F(TraceFileTest, DefaultFileNamesNeverCollide) {
  CurrentDirScope cwd(dir.path());
  // The fixed local time gives all three sessions the same base name, so only the numbering can
  // keep them apart.
  clock.local = LocalTm(2024, 5, 1, 13, 45, 12);
  const std::string base = "OrvaneTolm_" + std::to_string(GetCurrentProcessId()) + "_2024-05-01_13-45-12";
  TraceSetup setup;
  setup.Trace = true;
  CTraceFile first, second, third;
  for (CTraceFile* t : {&first, &second, &third}) {
    t->SetClock(&clock);
    t->ApplySetup(setup);
    ASSERT_EQ(t->Start("OrvaneTolm"), S_OK);
  }
  const std::string cwdPath = fs::current_path().string();
  EXPECT_EQ(first.FilePath(), cwdPath + "/" + base + ".xml");
  EXPECT_EQ(second.FilePath(), cwdPath + "/" + base + "_1.xml");
  EXPECT_EQ(third.FilePath(), cwdPath + "/" + base + "_2.xml");
  // Only the second session gets a record. The other two must still be empty at the end, which
  // shows that the call did not reach their files.
  TraceCall(second);
  first.CloseFile();
  third.CloseFile();
  EXPECT_EQ(ReadFile(dir.path() / (base + ".xml")), kEmptyFile);
  EXPECT_EQ(ReadFile(dir.path() / (base + "_2.xml")), kEmptyFile);
}

TEST_F(TraceFileTest, DefaultNameWithoutLocalTimeFails) {
  CurrentDirScope cwd(dir.path());
  // The default name contains the local time, so without one no name can be made. Start then fails
  // before anything is created, and the folder stays empty.
  clock.localOk = false;
  TraceSetup setup;
  setup.Trace = true;
  trace.ApplySetup(setup);
  EXPECT_EQ(trace.Start("OrvaneTolm"), E_INVALIDARG);
  EXPECT_FALSE(trace.IsFileOpen());
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(TraceFileTest, WithoutTraceNoFileIsCreated) {
  CurrentDirScope cwd(dir.path());
  TraceSetup setup;
  // A name alone does not switch tracing on. Start still succeeds and keeps the identifier, and
  // the traced call that follows has no file to write to.
  setup.TraceName = "run";
  trace.ApplySetup(setup);
  EXPECT_EQ(trace.Start("OrvaneTolm"), S_OK);
  EXPECT_EQ(trace.Identifier(), "OrvaneTolm");
  EXPECT_FALSE(trace.IsFileOpen());
  TraceCall(trace);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(TraceFileTest, OptionsKeepTheirValuesUntilNamedAgain) {
  const TraceOptions defaults;
  EXPECT_FALSE(defaults.Trace);
  EXPECT_EQ(defaults.TraceSizeMax, 1000000);
  EXPECT_FALSE(defaults.TraceArray);
  EXPECT_EQ(defaults.TraceArraySizeMax, 10);
  EXPECT_EQ(defaults.TraceSaveInterval, 1);
  TraceSetup first;
  first.TraceSizeMax = 5;
  first.TraceArray = true;
  first.TraceName = "a\xfc";  // ISO-8859-1 from the option string
  trace.ApplySetup(first);
  // Names a single option. ApplySetup changes only what a setup names, so the size limit of 5 and
  // the array switch from the first setup remain, and TraceArraySizeMax still has its default.
  TraceSetup second;
  second.TraceSaveInterval = 7;
  trace.ApplySetup(second);
  EXPECT_EQ(trace.Options().TraceSizeMax, 5);
  EXPECT_TRUE(trace.Options().TraceArray);
  EXPECT_EQ(trace.Options().TraceSaveInterval, 7);
  EXPECT_EQ(trace.Options().TraceArraySizeMax, 10);
  // The one byte 0xFC becomes the two bytes 0xC3 0xBC, so the name can be used as a UTF-8 path.
  EXPECT_EQ(trace.Options().TraceName, "a\xc3\xbc");  // paths are UTF-8
}

// --- stylesheet ---------------------------------------------------------------------------------------

TEST_F(TraceFileTest, StylesheetInstructionNamesAnExistingStylesheetAsFileUri) {
  const fs::path folder = dir.path() / "Components" / "Orvane";
  fs::create_directories(folder);
  // An empty stylesheet is enough: it has to exist, but its content plays no part in the
  // instruction.
  WriteFile(folder / "trace.xslt", "");
  StartTracing(trace, dir);
  trace.CloseFile();
  const std::string sheet = (folder / "trace.xslt").string();
  // After Start the option holds the full path that was looked up, not the empty name it began
  // with.
  EXPECT_EQ(trace.Options().TraceTransform, sheet);
  EXPECT_EQ(ReadFile(dir / "run.xml"), std::string(kHead) +
                                           "<?xml-stylesheet type=\"text/xsl\" href=\"" + MakeFileUri(sheet, "") +
                                           "\"?>\r\n<TraceRecords/>\r\n");
  EXPECT_EQ(MakeFileUri(sheet, "").rfind("file:///", 0), 0u);
}

TEST_F(TraceFileTest, StylesheetFallsBackToHalvernSystemsAndIsEscaped) {
  // Only the fallback folder is created, so the stylesheet can be found nowhere else.
  const fs::path folder = dir.path() / "Components" / "Halvern Systems";
  fs::create_directories(folder);
  WriteFile(folder / "a&b.xslt", "");
  TraceSetup setup;
  setup.TraceTransform = "a&b.xslt";
  trace.ApplySetup(setup);
  StartTracing(trace, dir);
  trace.CloseFile();
  const std::string text = ReadFile(dir / "run.xml");
  EXPECT_NE(text.find("href=\"file://" + dir.path().string() + "/Components/Halvern%20Systems/a%26b.xslt\"?>\r\n"),
            std::string::npos)
      << text;
}

TEST_F(TraceFileTest, MissingStylesheetOnlyOmitsTheInstruction) {
  TraceSetup setup;
  setup.TraceTransform = "my";
  trace.ApplySetup(setup);
  StartTracing(trace, dir);
  trace.CloseFile();
  // The option still names the path that was tried, so it does not tell whether the stylesheet
  // exists.
  EXPECT_EQ(trace.Options().TraceTransform, dir.path().string() + "/Components/Halvern Systems/my.xslt");
  EXPECT_EQ(ReadFile(dir / "run.xml"), kEmptyFile);
}

// --- switching off, reopening, closing ----------------------------------------------------------------

TEST_F(TraceFileTest, TraceFalseClosesTheFileWithItsEndTagAndAlwaysSucceeds) {
  StartTracing(trace, dir);
  TraceCall(trace);
  TraceSetup off;
  off.Trace = false;
  // Applying the setup closes the file by itself; no Start or CloseFile is needed.
  trace.ApplySetup(off);
  EXPECT_FALSE(trace.Options().Trace);
  EXPECT_FALSE(trace.IsFileOpen());
  EXPECT_EQ(trace.State(), TraceFileClosed);
  const std::string text = ReadFile(dir / "run.xml");
  EXPECT_TRUE(text.ends_with("\t</Method>\r\n</TraceRecords>\r\n")) << text;
  // Again, now that the file is closed (as after Close): still fine.
  trace.ApplySetup(off);
  EXPECT_EQ(trace.Start("OrvaneTolm"), S_OK);
  EXPECT_FALSE(trace.IsFileOpen());
}

TEST_F(TraceFileTest, TraceFalseAfterTheSizeLimitClosesTheFileToo) {
  StartTracing(trace, dir);
  // A limit of 0 makes any file too large, and a last save at time 0 makes the next save overdue.
  // The call below therefore writes its record, saves, and stops at the limit with the file still
  // open.
  trace.Options().TraceSizeMax = 0;
  trace.SetLastSaveTime(0);
  TraceCall(trace);
  ASSERT_EQ(trace.State(), TraceFileSizeLimit);
  TraceSetup off;
  off.Trace = false;
  trace.ApplySetup(off);
  EXPECT_FALSE(trace.IsFileOpen());
  EXPECT_TRUE(ReadFile(dir / "run.xml").ends_with("</TraceRecords>\r\n"));
}

TEST_F(TraceFileTest, StartingAgainEndsTheOldFileFirst) {
  StartTracing(trace, dir, "first.xml");
  TraceCall(trace);
  // Start on an open trace first closes the old file, which is why first.xml is complete although
  // CloseFile was not called for it.
  StartTracing(trace, dir, "second.xml");
  EXPECT_TRUE(ReadFile(dir / "first.xml").ends_with("\t</Method>\r\n</TraceRecords>\r\n"));
  EXPECT_EQ(trace.FilePath(), dir / "second.xml");
  trace.CloseFile();
  EXPECT_EQ(ReadFile(dir / "second.xml"), kEmptyFile);
}

TEST_F(TraceFileTest, CloseRequestEndsTheFileAfterTheRunningCall) {
  StartTracing(trace, dir);
  {
    HRESULT result = S_OK;
    CMethodTrace close(&trace, "IIviDriver", "Close", result, CTraceSignature{});
    // Only notes the request. The destructor of the running call writes its record first and then
    // closes the file; closing here would lose the record of Close.
    trace.RequestClose();
    EXPECT_TRUE(trace.IsFileOpen());  // the record of Close is still to come
  }
  EXPECT_FALSE(trace.IsFileOpen());
  // The request is used up by the closing, so it cannot end a file that is started later.
  EXPECT_FALSE(trace.CloseRequested());
  EXPECT_EQ(trace.State(), TraceFileClosed);
  EXPECT_TRUE(MatchesRecordPattern(ReadFile(dir / "run.xml"),
                                   std::string(kHead) +
                                       "<TraceRecords>\r\n"
                                       "\t<Method Name=\"Close\" Interface=\"IIviDriver\" StartTime=\"@N@:@N@:@N@:@N@\" "
                                       "Thread=\"@N@\" Timestamp=\"@N@\">\r\n"
                                       "\t\t<HRESULT Value=\"0x00000000\"/>\r\n"
                                       "\t\t<Execution ExecutionTime=\"@E@\"/>\r\n"
                                       "\t</Method>\r\n"
                                       "</TraceRecords>\r\n"));
  TraceCall(trace);  // nothing more is written
  EXPECT_TRUE(ReadFile(dir / "run.xml").ends_with("</TraceRecords>\r\n"));
}

TEST_F(TraceFileTest, CloseRequestIsHonouredByAnUntracedCallToo) {
  StartTracing(trace, dir);
  trace.Options().TraceSizeMax = 0;
  trace.SetLastSaveTime(0);  // a save falls due at the next call
  TraceCall(trace);
  ASSERT_EQ(trace.State(), TraceFileSizeLimit);
  {
    HRESULT result = S_OK;
    CMethodTrace close(&trace, "IIviDriver", "Close", result, CTraceSignature{});
    // The limit was reached before this call began, so it is not recorded. Its destructor must
    // still carry out the close request, or the file would stay open after the driver's Close.
    EXPECT_FALSE(close.IsActive());
    trace.RequestClose();
  }
  EXPECT_FALSE(trace.IsFileOpen());
  const std::string text = ReadFile(dir / "run.xml");
  EXPECT_EQ(text.find("\"Close\""), std::string::npos);
  EXPECT_TRUE(text.ends_with("\t</Method>\r\n</TraceRecords>\r\n")) << text;
}

TEST_F(TraceFileTest, DestroyingAnOpenTraceWritesTheEndTag) {
  {
    CTraceFile t;
    StartTracing(t, dir);
    TraceCall(t);
  }
  EXPECT_TRUE(ReadFile(dir / "run.xml").ends_with("\t</Method>\r\n</TraceRecords>\r\n"));
}

// --- periodic save ------------------------------------------------------------------------------------

TEST_F(TraceFileTest, PeriodicSaveCountsTotalElapsedMinutes) {
  // An interval counts whole minutes since the last save, hours included: 7260 seconds are 121
  // minutes, past an interval of 60, though only 1 minute past the hour. One second short, as
  // 3599, saves nothing. An interval of 0 or less saves at every call.
  struct Case {
    int32_t interval;
    int64_t elapsed;  // seconds since the last save
    bool saves;
  } cases[] = {
      {1, 59, false},   {1, 60, true},     {1, 3600, true},  {5, 299, false},   {5, 300, true},
      {60, 3599, false}, {60, 3600, true}, {60, 7260, true}, {90, 5399, false}, {90, 5400, true},
      {0, 0, true},     {-3, 0, true},     {1, -120, true},  // a clock that went back saves at once
  };
  for (const Case& c : cases) {
    TempDir d;
    CTraceFile t;
    t.SetClock(&clock);
    StartTracing(t, d);
    t.Options().TraceSaveInterval = c.interval;
    t.Options().TraceSizeMax = 0;  // a save finds the file too large
    // Set after StartTracing, because opening the file sets the last save time to the current
    // time.
    t.SetLastSaveTime(clock.now - c.elapsed);
    TraceCall(t);
    // A save moves the time to now, a skipped one leaves it alone. The state confirms it, since
    // only a save compares the size with the limit.
    EXPECT_EQ(t.LastSaveTime(), c.saves ? clock.now : clock.now - c.elapsed)
        << "interval " << c.interval << ", elapsed " << c.elapsed;
    EXPECT_EQ(t.State(), c.saves ? TraceFileSizeLimit : TraceFileOpen)
        << "interval " << c.interval << ", elapsed " << c.elapsed;
  }
}

// The periodic save counts from the opening of the file: the first record is
// not flushed to disk at once, and the save (which also finds a file larger
// than TraceSizeMax) falls due a whole interval after the opening.
TEST_F(TraceFileTest, FirstSaveComesAnIntervalAfterTheFileOpened) {
  // Kept because the test moves the clock on, and the interval has to be measured from this
  // moment.
  const int64_t opened = clock.now;
  StartTracing(trace, dir);
  EXPECT_EQ(trace.LastSaveTime(), opened);
  trace.Options().TraceSizeMax = 0;  // a save finds the file too large
  TraceCall(trace, 1.0);
  EXPECT_EQ(trace.LastSaveTime(), opened);
  EXPECT_EQ(trace.State(), TraceFileOpen);
  // Not flushed, and yet the record is in the file, which is a whole document.
  const std::string first = ReadFile(dir / "run.xml");
  EXPECT_EQ(CountOf(first, "</Method>"), 1u) << first;
  EXPECT_TRUE(first.ends_with("\t</Method>\r\n</TraceRecords>\r\n")) << first;
  EXPECT_TRUE(IsWellFormed(dir / "run.xml")) << first;

  clock.now = opened + 59;
  TraceCall(trace, 2.0);
  EXPECT_EQ(trace.LastSaveTime(), opened);
  EXPECT_EQ(trace.State(), TraceFileOpen);
  clock.now = opened + 60;
  // Exactly 60 seconds after the opening the save falls due. It comes after the record is written,
  // so the third call is in the file even though the limit stops the ones that follow.
  TraceCall(trace, 3.0);
  EXPECT_EQ(trace.LastSaveTime(), clock.now);
  EXPECT_EQ(trace.State(), TraceFileSizeLimit);
  EXPECT_EQ(CountOf(ReadFile(dir / "run.xml"), "</Method>"), 3u);

  // A new file counts from its own opening, however long ago the last save was.
  clock.now += 3600;
  StartTracing(trace, dir, "second.xml");
  // The last save is an hour back, far beyond the interval. Only because opening sets the time
  // anew is nothing due at the next call, and the limit state of the first file is gone as well.
  EXPECT_EQ(trace.LastSaveTime(), clock.now);
  TraceCall(trace, 4.0);
  EXPECT_EQ(trace.State(), TraceFileOpen);
  EXPECT_EQ(trace.LastSaveTime(), clock.now);
}

TEST_F(TraceFileTest, SizeLimitStopsRecordsButNotTheFile) {
  struct Case {
    int32_t sizeMax;
    // A negative maximum means no limit. One of 100 bytes is passed by the first record, one of
    // 1000000 is not reached here.
    TraceFileState after;
  } cases[] = {{0, TraceFileSizeLimit}, {100, TraceFileSizeLimit}, {-1, TraceFileOpen}, {1000000, TraceFileOpen}};
  for (const Case& c : cases) {
    TempDir d;
    CTraceFile t;
    t.SetClock(&clock);
    StartTracing(t, d);
    t.Options().TraceSizeMax = c.sizeMax;
    // With interval 0 each call saves, so the size is checked right after the first record.
    t.Options().TraceSaveInterval = 0;
    TraceCall(t, 1.0);
    EXPECT_EQ(t.State(), c.after) << c.sizeMax;
    const std::string before = ReadFile(d / "run.xml");
    TraceCall(t, 2.0);
    const std::string after = ReadFile(d / "run.xml");
    if (c.after == TraceFileSizeLimit) {
      // The record that crossed the limit stays; only those after it are left out.
      EXPECT_EQ(after, before) << "no record after the limit";
    } else {
      EXPECT_NE(after.find("Value=\"2\""), std::string::npos);
    }
    // The request takes effect when the next call ends, whether that call is recorded or the limit
    // keeps it out.
    t.RequestClose();
    TraceCall(t, 3.0);
    EXPECT_FALSE(t.IsFileOpen());
    EXPECT_TRUE(ReadFile(d / "run.xml").ends_with("\t</Method>\r\n</TraceRecords>\r\n")) << c.sizeMax;
  }
}

// --- sharing a name, and writes that fail ---------------------------------------------------

TEST_F(TraceFileTest, SessionsWithOneTraceNameWriteFilesOfTheirOwn) {
  CTraceFile second, third;
  // All three sessions are open at once. The first holds run.log, so the others get a number
  // before the extension, run_1.log and run_2.log.
  StartTracing(trace, dir, "run.log");
  StartTracing(second, dir, "run.log");
  StartTracing(third, dir, "run.log");
  EXPECT_EQ(trace.FilePath(), dir / "run.log");
  EXPECT_EQ(second.FilePath(), dir / "run_1.log");
  EXPECT_EQ(third.FilePath(), dir / "run_2.log");
  // The calls are interleaved and each session writes a value of its own, so a record that landed
  // in another session's file would spoil the counts below.
  for (int i = 0; i < 3; ++i) {
    TraceCall(trace, 1.0);
    TraceCall(second, 2.0);
    TraceCall(third, 3.0);
  }
  // A name whose session ended is free again; a file some other program
  // holds the lock of is not.
  second.CloseFile();
  const int other = ::open((dir / "run_3.log").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(other, 0);
  // A flock lock belongs to the open file, not to the process, so this separate descriptor
  // conflicts with the trace just as one in another program would.
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  CTraceFile fourth, fifth;
  StartTracing(fourth, dir, "run.log");
  StartTracing(fifth, dir, "run.log");
  EXPECT_EQ(fourth.FilePath(), dir / "run_1.log");
  // run.log, run_2.log and run_3.log are locked and the fourth session has just taken run_1.log,
  // so the first free number is 4.
  EXPECT_EQ(fifth.FilePath(), dir / "run_4.log");
  ::close(other);
  trace.CloseFile();
  third.CloseFile();
  // run_1.log is left out because the fourth session created it anew, and the records of the
  // second session went with the old content.
  for (const auto& [name, value] : {std::pair{"run.log", "1"}, std::pair{"run_2.log", "3"}}) {
    const std::string text = ReadFile(dir / name);
    EXPECT_TRUE(IsWellFormed(dir / name)) << text;
    EXPECT_EQ(CountOf(text, "<Method "), 3u) << text;
    EXPECT_EQ(CountOf(text, "Value=\"" + std::string(value) + "\""), 3u) << text;
  }
}

TEST_F(TraceFileTest, TheFileIsAWholeDocumentAfterEveryRecord) {
  StartTracing(trace, dir);
  EXPECT_EQ(ReadFile(dir / "run.xml"), kEmptyFile);
  for (int i = 0; i < 3; ++i) {
    TraceCall(trace, i);
    const std::string text = ReadFile(dir / "run.xml");
    EXPECT_TRUE(text.ends_with("\t</Method>\r\n</TraceRecords>\r\n")) << text;
    // Each record takes the place of the old end tag and brings a new one, so the count grows by
    // one and the document stays complete without a close.
    EXPECT_EQ(CountOf(text, "</Method>"), static_cast<size_t>(i + 1)) << text;
    EXPECT_TRUE(IsWellFormed(dir / "run.xml")) << text;
  }
  // Closing adds nothing: the end tag was there.
  const std::string open = ReadFile(dir / "run.xml");
  trace.CloseFile();
  EXPECT_EQ(ReadFile(dir / "run.xml"), open);
}

// Run in a child process: the file size limit (with SIGXFSZ ignored, a write
// past it is cut short and then fails with EFBIG) must not touch the tests.
TEST_F(TraceFileTest, AWriteCutByTheFileSizeLimitLeavesTheLastCompleteRecord) {
  constexpr rlim_t kLimit = 2000;  // the head and a few records
  enum Outcome { kOk, kStartFailed, kStillOpen, kNoWriteError };
  // The child works on its own copy of trace, and an assertion that failed there would not fail
  // the test here. Each step therefore returns a code for the parent to check; 99 means that the
  // limit could not be set.
  const int outcome = RunInChild([&]() -> int {
    if (!LimitFileSize(kLimit)) return 99;
    TraceSetup setup;
    setup.Trace = true;
    setup.TraceName = dir / "run.xml";
    trace.ApplySetup(setup);
    if (trace.Start("OrvaneTolm") != S_OK) return kStartFailed;
    // A record takes more than 200 bytes, so 100 calls need over 20,000 and are bound to run into
    // the limit of 2000.
    for (int i = 0; i < 100; ++i) TraceCall(trace, i);
    // A failed write leaves the same state as TraceSizeMax does. WriteError tells the two apart,
    // and EFBIG shows that the system's limit was the cause.
    if (trace.State() != TraceFileSizeLimit) return kStillOpen;
    if (trace.WriteError() != EFBIG) return kNoWriteError;
    trace.CloseFile();
    return kOk;
  });
  ASSERT_EQ(outcome, kOk);
  EXPECT_GE(ExpectWholeUpToItsLastRecord(dir / "run.xml", kLimit), 1u);
}

TEST_F(TraceFileTest, AHeadThatDoesNotFitFailsStartAndLeavesNoFile) {
  const int outcome = RunInChild([&] {
    // 10 bytes are fewer than the 21 characters of the XML declaration, so the very first write is
    // cut short.
    if (!LimitFileSize(10)) return 99;
    TraceSetup setup;
    setup.Trace = true;
    setup.TraceName = dir / "run.xml";
    trace.ApplySetup(setup);
    if (!FAILED(trace.Start("OrvaneTolm"))) return 1;
    if (trace.IsFileOpen()) return 2;
    if (trace.StartFailure() != "Trace file '" + (dir / "run.xml") + "': File too large.") return 3;
    return 0;
  });
  EXPECT_EQ(outcome, 0);
  // The file had been created before its head failed to fit, so Start has to remove it again
  // rather than leave a fragment behind.
  EXPECT_FALSE(fs::exists(dir / "run.xml"));
}

}  // namespace
