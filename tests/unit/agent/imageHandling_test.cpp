/*
 * Checks how image names in a result's output become uploads with unique names, and how those
 * names are written back into the result. A session start fixes the folder and the name prefix.
 * imageFileProcess then finds names in "Output", looks for each file beside the log file or under
 * the session's results, and returns a map that replaceImageFileNamesDict applies to a result. The
 * counter in uniqId carries over from call to call, so expected names depend on the calls before
 * them. Log texts are compared too, through a LogCapture created before the calls it must record.
 */
#include "agent/images/imageHandling.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "common/logging.hpp"
#include "common/text/base64.hpp"
#include "log_capture.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using orx::agent::ImageHandling;
using orx::path_style::PathStyle;
using orx::xmlrpc::Struct;
using orx::xmlrpc::Value;
using Json = nlohmann::ordered_json;
using orx::test::LogCapture;
using ::testing::HasSubstr;
using ::testing::Not;

// 2024-01-31 15:45:01.123456 in local time, whatever the machine's time zone.
std::chrono::system_clock::time_point fixed_time() {
    std::tm tm{};
    tm.tm_year = 2024 - 1900;
    tm.tm_mon = 0;
    tm.tm_mday = 31;
    tm.tm_hour = 15;
    tm.tm_min = 45;
    tm.tm_sec = 1;
    // A negative value lets mktime work out daylight saving for that date; a fixed 0 or 1 could
    // shift the hour in some time zones.
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm)) +
           std::chrono::microseconds(123456);
}

// Gives each test its own temporary directory, so that searches below a session folder find only
// the files the test itself has put there.
class ImageHandlingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        temp_ = std::make_unique<orx::test::TempDir>("orx-images");
        root_ = temp_->path();
    }
    void TearDown() override { temp_.reset(); }

    // Writes a file below the temporary root, with its parent folders, and returns its full path.
    // Binary mode keeps the bytes as given, and the unnamed stream is closed at the end of its
    // statement, so the file is complete when the path is returned.
    std::string put(const std::string& rel, const std::string& bytes) {
        fs::path p = root_ / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }
    // Only builds the path text, joined with "/", and creates nothing; tests use it for folders,
    // for expected values and for a log file that need not exist.
    std::string r(const std::string& rel) const { return root_.string() + "/" + rel; }

    // The fixed clock makes session names predictable, and the explicit Posix style keeps path
    // splitting the same on whatever system runs the test.
    ImageHandling make() { return ImageHandling(fixed_time, PathStyle::Posix); }

    std::unique_ptr<orx::test::TempDir> temp_;
    fs::path root_;
};

TEST_F(ImageHandlingTest, StartSessionNamesTheSessionAfterTheFolderAndTheLocalTime) {
    LogCapture log;
    ImageHandling images = make();
    images.sessionLocationSetup(Json{{"cmd", "StartSession"}, {"arg", "/suites/Demo"}});
    EXPECT_EQ(images.sessionDirectory, "/suites/Demo");
    // The name is the last folder, an underscore, then date, time and six digits of microseconds:
    // 20240131, 154501 and 123456 run together.
    EXPECT_EQ(images.uniqueSessionName, "Demo_20240131154501123456");
    EXPECT_THAT(log.text(), HasSubstr("sessionLocationSetup(data={'cmd': 'StartSession', 'arg': "
                                      "'/suites/Demo'}):sessionDirectory=/suites/Demo, "
                                      "uniqueSessionname=Demo_20240131154501123456"));

    // Another command, or a start without "arg", leaves the earlier session in place.
    images.sessionLocationSetup(Json{{"cmd", "EndSession"}, {"arg", "/other"}});
    images.sessionLocationSetup(Json{{"cmd", "StartSession"}});
    EXPECT_EQ(images.sessionDirectory, "/suites/Demo");

    // The trailing slash does not yield an empty folder name, and the blank in the name is kept
    // here.
    images.sessionLocationSetup(Json{{"cmd", "StartSession"}, {"arg", "/suites/My Suite/"}});
    EXPECT_EQ(images.uniqueSessionName, "My Suite_20240131154501123456");
    // A missing "arg" is ignored, but one that is not text throws.
    EXPECT_THROW(images.sessionLocationSetup(Json{{"cmd", "StartSession"}, {"arg", 5}}),
                 std::invalid_argument);
}

TEST_F(ImageHandlingTest, UniquePathsTakeTheSessionNameAndACounterThatNeverResets) {
    ImageHandling images = make();
    // Without a session there is no folder prefix, only the stem, the counter and the extension.
    EXPECT_EQ(images.constructUniquePathName("/x/Screen.png"), "Screen_0.png");
    // The call above has already used number 0, so the counter is set back by hand to let the
    // session names start at 0 again.
    images.uniqId = 0;
    images.sessionLocationSetup(Json{{"cmd", "StartSession"}, {"arg", "/suites/Demo"}});
    EXPECT_EQ(images.constructUniquePathName("/suites/Demo/Results/Login/run/Screen.png"),
              "Demo_20240131154501123456/Screen_0.png");
    // The image's own folder plays no part in the unique path, so a file outside the session still
    // gets the session prefix and the next number.
    EXPECT_EQ(images.constructUniquePathName("/elsewhere/Screen.png"),
              "Demo_20240131154501123456/Screen_1.png");
    EXPECT_EQ(images.uniqId, 2);

    ImageHandling windows(fixed_time, PathStyle::Windows);
    windows.sessionLocationSetup(Json{{"cmd", "StartSession"}, {"arg", "C:\\Suites\\Demo"}});
    // With the counter at 7, "a.png.png" is split at its last dot only: "a.png", then "_7", then
    // ".png". The session and the file are joined with "/" in Windows style as well.
    windows.uniqId = 7;
    EXPECT_EQ(windows.constructUniquePathName("C:\\Suites\\Demo\\Results\\a.png.png"),
              "Demo_20240131154501123456/a.png_7.png");
}

TEST_F(ImageHandlingTest, ImagesNextToTheLogFileAreEncoded) {
    // The length 6 is given because the bytes contain a zero; without it the string would end
    // after "PNG".
    std::string png = put("s/Results/run1/Screen_1.png", std::string("\x89PNG\0\xff", 6));
    LogCapture log;
    ImageHandling images = make();
    // The image is named without a folder, so it can only be found through the folder of
    // "LogFile". The line "step" names no image and adds no entry.
    Value result(Struct{{"Output", "step\nLog  Screen_1.png\n"},
                        {"Result", Struct{{"LogFile", r("s/Results/run1/LogFile.txt")}}}});
    Json map = images.imageFileProcess(result);
    // Comparing the dumped texts checks the order of the members along with their values.
    EXPECT_EQ(map.dump(),
              (Json{{"Screen_1.png",
                     {{"fullpath", png},
                      {"uniquePath", "Screen_1_0.png"},
                      {"contents", orx::base64::encode(std::string("\x89PNG\0\xff", 6))}}}})
                  .dump());
    const std::string text = log.text();
    EXPECT_THAT(text, HasSubstr("imageFileProcess(resultDict[\"Result\"][\"LogFile\"]=" +
                                r("s/Results/run1/LogFile.txt") + ")"));
    EXPECT_THAT(text, HasSubstr("Using log directory " + r("s/Results/run1") + ", LogFile.txt"));
    EXPECT_THAT(text, HasSubstr("processing image original=\"Screen_1.png\" head=\"\" "
                                "tail=\"Screen_1.png\" logDirectory=\"" +
                                r("s/Results/run1") + "\""));
    EXPECT_THAT(text, HasSubstr("Using discovered log directory \"" + r("s/Results/run1") +
                                "\" on image file \"Screen_1.png\""));
    EXPECT_THAT(text, HasSubstr("Encoding image Screen_1.png"));
    EXPECT_THAT(text, HasSubstr("image info to server: name=Screen_1.png, fullpath=" + png +
                                ", uniquePath=Screen_1_0.png"));
}

TEST_F(ImageHandlingTest, WithoutALogFileTheNewestImageBelowTheSessionResultsIsTaken) {
    std::string older = put("s/Results/a/Screen_1.png", "old");
    std::string newer = put("s/Results/b/deep/Screen_1.png", "new");
    // This file gets the latest write time of the three, yet must not be chosen, because its name
    // differs from the one looked for.
    put("s/Results/c/Other.png", "other");
    auto now = fs::file_time_type::clock::now();
    // Times are set explicitly since files written in quick succession may carry equal ones; the
    // one-hour-old file must beat the two-hour-old one.
    fs::last_write_time(older, now - std::chrono::hours(2));
    fs::last_write_time(newer, now - std::chrono::hours(1));

    LogCapture log;
    ImageHandling images = make();
    images.sessionLocationSetup(Json{{"cmd", "StartSession"}, {"arg", r("s")}});
    // There is no "Result" here, so no log directory is known and the search falls back to the
    // session folder. The second name matches no file and must drop out without spoiling the
    // first.
    Value result(Struct{{"Output", "FAILURE Screen_1.png\ncapturescreen Missing.png\n"}});
    Json map = images.imageFileProcess(result);
    ASSERT_EQ(map.size(), 1u) << map.dump();
    EXPECT_EQ(map["Screen_1.png"]["fullpath"], newer);
    EXPECT_EQ(map["Screen_1.png"]["contents"], orx::base64::encode("new"));
    EXPECT_EQ(images.uniqId, 1);  // the missing image does not advance the counter
    const std::string text = log.text();
    EXPECT_THAT(text, HasSubstr("Using existing log path \"\""));
    EXPECT_THAT(text, HasSubstr("imageFileProcess(resultDict={'Output': 'FAILURE Screen_1.png"
                                "\\ncapturescreen Missing.png\\n'})"));
    EXPECT_THAT(text, HasSubstr("using latest file in suite " + newer));
    EXPECT_THAT(text, HasSubstr("Error encoding images [Errno 2] No such file or directory: ''"));

    // A tie keeps the first file found; a file dated at the epoch never wins.
    fs::last_write_time(
        older, fs::file_time_type::clock::from_sys(std::chrono::system_clock::time_point{}));
    fs::last_write_time(
        newer, fs::file_time_type::clock::from_sys(std::chrono::system_clock::time_point{}));
    // Both candidates now sit at the epoch, so the answer is empty, while Other.png still has its
    // real write time and is found.
    EXPECT_EQ(images.findLatestInSessionDirectory("Screen_1.png"), "");
    EXPECT_EQ(images.findLatestInSessionDirectory("Other.png"), r("s/Results/c/Other.png"));
}

TEST_F(ImageHandlingTest, TheOutputPatternNeedsAWordCharacterAndRunsToTheLastPngOnItsLine) {
    LogCapture log;
    ImageHandling images = make();
    // One line for each rule: the match runs on to the last ".png", a leading slash prevents it,
    // an accented letter counts as a word character, and an upper-case ending does not match.
    images.imageFileProcess(Value(Struct{
        {"Output",
         "Log a.png and b.png\nLog /Users/me/x.png\nxmoveto \u00e9.png\ntracescreen\tz.PNG\n"}}));
    const std::string text = log.text();
    EXPECT_THAT(text, HasSubstr("original=\"a.png and b.png\""));
    EXPECT_THAT(text, HasSubstr("original=\"\u00e9.png\""));
    EXPECT_THAT(text, Not(HasSubstr("original=\"/Users")));
    EXPECT_THAT(text, Not(HasSubstr("original=\"z.PNG")));

    LogCapture win_log;
    ImageHandling windows(fixed_time, PathStyle::Windows);
    // A drive letter is a word character, so a full Windows path matches where a Posix one does
    // not; it is then split at the last backslash.
    windows.imageFileProcess(Value(Struct{{"Output", "Log C:\\Suites\\Demo\\Results\\x.png"}}));
    EXPECT_THAT(win_log.text(),
                HasSubstr("processing image original=\"C:\\Suites\\Demo\\Results\\x.png\" "
                          "head=\"C:\\Suites\\Demo\\Results\" tail=\"x.png\" logDirectory=\"\""));
}

TEST_F(ImageHandlingTest, OddResultMapsAreLoggedNotThrown) {
    LogCapture log;
    ImageHandling images = make();
    // Wrong types at each level, from the output text to the whole result, give an empty object,
    // so a caller can go on with no images.
    EXPECT_EQ(images.imageFileProcess(Value(Struct{{"Output", 5}})), Json::object());
    EXPECT_EQ(images.imageFileProcess(Value(Struct{{"Result", "x"}})), Json::object());
    EXPECT_EQ(images.imageFileProcess(Value(Struct{{"Result", Struct{{"LogFile", 3}}}})),
              Json::object());
    EXPECT_EQ(images.imageFileProcess(Value("not a map")), Json::object());
    const std::string text = log.text();
    EXPECT_THAT(text, HasSubstr("returned value of 5 is not iterable"));
    EXPECT_THAT(text, HasSubstr("Error updating log path"));
}

// Builds a map shaped like the one imageFileProcess returns. Only the name and "uniquePath" vary;
// the other two members are fillers.
Json image_map(std::initializer_list<std::pair<const char*, const char*>> entries) {
    Json map = Json::object();
    for (const auto& [name, unique] : entries) {
        map[name] = Json{{"fullpath", "/x"}, {"uniquePath", unique}, {"contents", ""}};
    }
    return map;
}

TEST_F(ImageHandlingTest, RewritesFullAndShortNamesToUniquePaths) {
    ImageHandling images = make();
    Json map = image_map({{"Screen.png", "Demo_1/Screen_0.png"}, {"a.png", "My Suite_1/a_1.png"}});
    // The order of the members matters: "before" must precede the first member in which the name
    // is found, and "after" must follow it.
    Value result(Struct{
        {"before", "Screen.png at the start"},
        {"Output", "Log /s/Results/run/Screen.png\ndone"},
        {"after", "Screen.png again, /s/Results/run/Screen.png too"},
        {"pair", " a.png b.png "},
        {"number", 5},
        {"list", orx::xmlrpc::Array{Value(" Screen.png ")}},
        {"Result", Struct{{"inner", "Screen.png alone"}, {"found", " Screen.png "}}},
    });
    images.replaceImageFileNamesDict(map, result);
    // Works only for a key that exists and holds text, as both lookups are dereferenced directly.
    auto text = [&](const Value& v, const char* key) {
        return *v.find(key)->get_if<std::string>();
    };
    // Found only with whitespace around it: not before, but in every member from there on.
    EXPECT_EQ(text(result, "before"), "Screen.png at the start");
    // The whole path up to the file name is replaced, not just the name, and the line break after
    // it stays.
    EXPECT_EQ(text(result, "Output"), "Log Demo_1/Screen_0.png\ndone");
    EXPECT_EQ(text(result, "after"), "Demo_1/Screen_0.png again, Demo_1/Screen_0.png too");
    // The blank between the names belongs to the first match; blanks in the unique path as %20.
    EXPECT_EQ(text(result, "pair"), " My%20Suite_1/a_1.png b.png ");
    // Texts inside an array stay as they are, even with the blanks that would make a member match.
    EXPECT_EQ(result.find("list")->get_if<orx::xmlrpc::Array>()->front(), Value(" Screen.png "));
    // A nested map has lists of its own.
    const Value& inner = *result.find("Result");
    // The name was already found in the outer map, but that does not carry over, so a member
    // before the nested map's own first match is unchanged.
    EXPECT_EQ(text(inner, "inner"), "Screen.png alone");
    EXPECT_EQ(text(inner, "found"), " Demo_1/Screen_0.png ");
}

}  // namespace
