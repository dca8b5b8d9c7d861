/*
 * Checks the record layer by loading JSON text into small record classes, dumping them again, and
 * comparing text, members, hashes and error messages. Each fixture class returns a static schema
 * that binds JSON keys to members, and loading, dumping, equality and hashing are all tested
 * through it. Bad field values are checked as the JSON map that test::validation_messages returns,
 * while malformed text, wrong schemas and missing files are checked by exception type. Date
 * parsing is also tested directly, without a record around it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unordered_set>

#include "temp_dir.hpp"
#include "utils/records/custom_schema.hpp"
#include "utils/records/json_list_stream.hpp"
#include "utils/records/problem.hpp"
#include "utils/records/serializable_object.hpp"
#include "utils/records/utc_datetime_field.hpp"
#include "validation_messages.hpp"

namespace orx::utils {

enum class Colour { Red, Green };
template <>
struct EnumTraits<Colour> {
    // The third string of an entry is the JSON form. "green" loads and dumps, while "Green" is
    // refused with "Invalid enum value Green".
    static constexpr std::array<EnumEntry<Colour>, 2> entries{{
        {Colour::Red, "Red", "red"},
        {Colour::Green, "Green", "green"},
    }};
};

namespace {

class Part : public Record<Part> {
  public:
    std::string name;
    std::int64_t count = 0;

    // Built on the first call and then shared. Registration order shows in
    // dump_list(parts).dump(), which puts name before count, while dumps() sorts its keys.
    static const CustomSchema<Part>& schema() {
        static const CustomSchema<Part> s({
            field("name", &Part::name).required(),
            field("count", &Part::count),
        });
        return s;
    }
};

// One member of every field kind.
class Thing : public Record<Thing> {
  public:
    std::string id;
    std::optional<std::string> note = "none";
    bool flag = false;
    std::optional<UtcDateTime> created;
    Colour colour = Colour::Red;
    std::optional<std::string> url;
    std::vector<std::string> tags;
    std::optional<Part> main;
    std::vector<Part> parts;
    // A default-constructed Thing has false here, but one loaded from text without the key has
    // true, because the schema's load_default wins over this initializer.
    bool archived = false;
    std::string seen_at;  // stored and written, but not compared

    static const CustomSchema<Thing>& schema() {
        // The keys marked allow_none are bound to std::optional members, because a member that
        // cannot hold null makes allow_none throw std::logic_error. Leaving seen_at uncompared
        // keeps it out of both equality and hash, although it is still loaded and dumped.
        static const CustomSchema<Thing> s({
            field("id", &Thing::id).required(),
            field("note", &Thing::note).allow_none(),
            field("flag", &Thing::flag),
            field("created", &Thing::created).allow_none(),
            field("colour", &Thing::colour),
            field<UrlField>("url", &Thing::url).allow_none(),
            field("tags", &Thing::tags),
            field("main", &Thing::main).allow_none(),
            field("parts", &Thing::parts),
            field("archived", &Thing::archived).load_default(true),
            field("seen_at", &Thing::seen_at).uncompared(),
        });
        return s;
    }
};

class BigThing : public Record<BigThing, Thing> {
  public:
    std::string extra;

    static const CustomSchema<BigThing>& schema() {
        // The fields of Thing come first and extra is appended, so the first field is still "id".
        static const CustomSchema<BigThing> s = CustomSchema<BigThing>::derived_from(
            Thing::schema(), {field("extra", &BigThing::extra)});
        return s;
    }
};

struct Plain : Record<Plain> {
    std::string s;
    // A raw Json member can hold null itself, so a null value loads here without allow_none.
    Json raw;
    static const CustomSchema<Plain>& schema() {
        static const CustomSchema<Plain> schema({field("s", &Plain::s), field("raw", &Plain::raw)});
        return schema;
    }
};

TEST(Problem, LoadsWithDefaultsAndDropsUnknownKeys) {
    Problem p =
        Problem::loads(R"({"type": "LOCKED", "detail": "Asset is locked", "instance": "/x"})");
    EXPECT_EQ(p.type_, "LOCKED");
    EXPECT_EQ(p.title, "");
    EXPECT_EQ(p.status, 400);
    EXPECT_EQ(p.dumps(),
              R"({"detail": "Asset is locked", "status": 400, "title": "", "type": "LOCKED"})");
}

TEST(Problem, NullTitleIsAbsentButNullDetailIsRefused) {
    Problem p = Problem::loads(R"({"title": null})");
    EXPECT_FALSE(p.title.has_value());
    EXPECT_EQ(p.dump()["title"], nullptr);
    EXPECT_EQ(test::validation_messages([] { Problem::loads(R"({"detail": null})"); }),
              Json::parse(R"({"detail": ["Field may not be null."]})"));
    EXPECT_EQ(Problem("T", "t", "d", 409),
              Problem::loads(R"({"type":"T","title":"t","detail":"d","status":409})"));
}

TEST(Records, DumpIsOneSortedAsciiLineAndStable) {
    Thing t = Thing::loads(R"({
        "id": "é€😀", "flag": true, "created": "2024-05-01T12:00:00Z", "colour": "green",
        "url": "https://example.test/a?b=c", "tags": ["b", "a"], "main": {"name": "m", "x": 1},
        "parts": [{"name": "p1", "count": 2}], "unknown": {"deep": 1}})");
    const std::string expected =
        R"({"archived": true, "colour": "green", "created": "2024-05-01T12:00:00+00:00", )"
        R"("flag": true, "id": "\u00e9\u20ac\ud83d\ude00", "main": {"count": 0, "name": "m"}, )"
        R"("note": "none", "parts": [{"count": 2, "name": "p1"}], "seen_at": "", )"
        R"("tags": ["b", "a"], "url": "https://example.test/a?b=c"})";
    EXPECT_EQ(t.dumps(), expected);
    EXPECT_EQ(t.dumps(), t.dumps());
    EXPECT_EQ(Thing::loads(t.dumps()), t);
    Thing empty;
    empty.note.reset();
    EXPECT_EQ(empty.dump()["note"], nullptr);
    EXPECT_EQ(empty.dump()["created"], nullptr);
}

TEST(Records, ValidationErrorCarriesTheNestedMapOfMessages) {
    Json messages = test::validation_messages([] {
        Thing::loads(R"({"flag": "yes", "colour": "Green", "url": "not a url",
                         "created": "2024-13-01T00:00:00", "tags": ["a", 1],
                         "main": {"count": 1.5}, "parts": [{"name": "ok"}, {"name": null}],
                         "note": 5, "archived": null})");
    });
    // Loading goes on after a bad field, so one error holds a message for each of the ten. List
    // errors are keyed by zero-based index: in ["a", 1] only element 1 is wrong, which gives {"1":
    // [...]}, and good elements get no entry.
    Json expected = Json::parse(R"({
        "id": ["Missing data for required field."],
        "note": ["Not a valid string."],
        "flag": ["Not a valid boolean."],
        "created": ["Not a valid datetime."],
        "colour": ["Invalid enum value Green"],
        "url": ["Not a valid URL."],
        "tags": {"1": ["Not a valid string."]},
        "main": {"name": ["Missing data for required field."], "count": ["Not a valid integer."]},
        "parts": {"1": {"name": ["Field may not be null."]}},
        "archived": ["Field may not be null."]})");
    EXPECT_EQ(messages, expected);
    EXPECT_EQ(test::validation_messages([] { Thing::load(Json::array()); }),
              Json::parse(R"({"_schema": ["Invalid input type."]})"));
    EXPECT_EQ(test::validation_messages([] { Thing::loads(R"({"id": "x", "main": "text"})"); }),
              Json::parse(R"({"main": {"_schema": ["Invalid input type."]}})"));
    EXPECT_EQ(test::validation_messages([] { Thing::loads(R"({"id": "x", "colour": 3})"); }),
              Json::parse(R"({"colour": ["Invalid enum value 3"]})"));
}

TEST(Records, UrlFieldAcceptsAbsoluteUrlsAndRootedPathsOnly) {
    for (const char* good : {"http://h", "https://h:8080/a/b?c#d", "/assets/x", "s3+x://b/k"}) {
        EXPECT_NO_THROW(UrlField::load(good)) << good;
    }
    for (const char* bad :
         {"", "relative/path", "http://", "http:///x", "/a b", "://h", "1a://h"}) {
        EXPECT_THROW(UrlField::load(bad), FieldError) << bad;
    }
}

TEST(Records, IntegersAcceptWholeNumbersOnly) {
    EXPECT_EQ(Part::loads(R"({"name": "a", "count": 3.0})").count, 3);
    // The last four values are whole but do not fit std::int64_t: 18446744073709551615 is 2^64 -
    // 1, and -1e19 lies below the minimum of about -9.2e18. They have to be refused before any
    // conversion, which would overflow.
    for (const char* bad :
         {"1.5", "true", "\"3\"", "18446744073709551615", "1e300", "6e61", "-1e19"}) {
        EXPECT_THROW(Part::loads(std::string(R"({"name": "a", "count": )") + bad + "}"),
                     ValidationError)
            << bad;
    }
}

TEST(UtcDateTime, ReadsIsoFormsAndWritesUtcWithOffset) {
    struct Case {
        const char* input;
        const char* written;
    };
    // Input without an offset is read as UTC. An offset is subtracted, so 01:30+02:00 becomes
    // 23:30 of the day before, and 23:00-05:30 becomes 04:30 in the next year. A fraction is
    // written with six digits, or not at all when it is zero.
    const Case cases[] = {
        {"2024-05-01T12:00:00", "2024-05-01T12:00:00+00:00"},
        {"2024-05-01 12:00:00Z", "2024-05-01T12:00:00+00:00"},
        {"2024-05-01T12:00:00.000000+00:00", "2024-05-01T12:00:00+00:00"},
        {"2024-05-01T12:00:00.5", "2024-05-01T12:00:00.500000+00:00"},
        {"2024-05-01T12:00:00.000001Z", "2024-05-01T12:00:00.000001+00:00"},
        {"2024-05-01T01:30:00+02:00", "2024-04-30T23:30:00+00:00"},
        {"2024-12-31T23:00:00-05:30", "2025-01-01T04:30:00+00:00"},
        {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00+00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_utc(parse_iso_datetime(c.input)), c.written) << c.input;
    }
    // The last two are well formed, but their UTC time leaves the years 1 to 9999: one minute
    // before 0001-01-01T00:00 falls in year 0, and one minute after 9999-12-31T23:59 falls in year
    // 10000.
    for (const char* bad :
         {"", "2024-05-01", "2024-05-01T12:00", "2023-02-29T00:00:00", "2024-05-01T24:00:00",
          "2024-05-01T12:00:00.1234567", "2024-05-01T12:00:00+0200", "2024-05-01T12:00:00Zjunk",
          "0000-01-01T00:00:00", "2024-05-01T12:00:00.", "0001-01-01T00:00:00+00:01",
          "9999-12-31T23:59:00-00:01"}) {
        EXPECT_THROW(parse_iso_datetime(bad), std::invalid_argument) << bad;
    }
    EXPECT_EQ(parse_iso_datetime("2024-05-01T14:00:00+02:00"),
              parse_iso_datetime("2024-05-01T12:00:00Z"));
    // The offset as read is kept beside the instant, although the equality above ignores it.
    EXPECT_EQ(parse_iso_datetime("2024-05-01T14:00:00+02:00").offset, std::chrono::minutes{120});
}

TEST(Records, EqualityFollowsTheRegisteredMembersAndTheExactType) {
    Thing a = Thing::loads(
        R"({"id": "1", "parts": [{"name": "p"}], "created": "2024-01-01T02:00:00+02:00"})");
    Thing b =
        Thing::loads(R"({"id": "1", "parts": [{"name": "p"}], "created": "2024-01-01T00:00:00Z"})");
    // Equality and hash must both skip this member, or equal records would hash differently. The
    // two created values are the same instant, written with different offsets.
    b.seen_at = "elsewhere";
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hash(), b.hash());
    std::unordered_set<std::size_t> hashes{a.hash()};
    b.parts[0].count = 1;
    EXPECT_FALSE(a == b);
    EXPECT_FALSE(hashes.contains(b.hash()));
    // Restores the count, so that the next inequality can come only from the added element.
    b.parts[0].count = 0;
    b.parts.push_back(Part{});
    EXPECT_FALSE(a == b);

    BigThing big;
    big.id = "1";
    Thing small;
    small.id = "1";
    EXPECT_FALSE(big == small);
    EXPECT_FALSE(small == big);
    // Compares through the base type, so the exact type has to be found at run time, not from the
    // static type.
    const SerializableObject& as_base = big;
    EXPECT_FALSE(as_base == small);
    EXPECT_EQ(BigThing::schema().fields().front().json_key, "id");
    EXPECT_EQ(BigThing::loads(R"({"id": "x", "extra": "e", "flag": true})").dumps(),
              R"({"archived": true, "colour": "red", "created": null, "extra": "e", "flag": true, )"
              R"("id": "x", "main": null, "note": "none", "parts": [], "seen_at": "", "tags": [], )"
              R"("url": null})");
}

TEST(Records, ManyReadsAndWritesArrays) {
    EXPECT_TRUE(Part::loads_many("[]").empty());
    auto parts = Part::loads_many(R"([{"name": "a"}, {"name": "b", "count": 2}])");
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[1].count, 2);
    // Calling dump() on the returned JSON gives compact text in registration order, unlike the
    // sorted and spaced text of dumps().
    EXPECT_EQ(Part::dump_list(parts).dump(), R"([{"name":"a","count":0},{"name":"b","count":2}])");
    EXPECT_EQ(test::validation_messages([] { Part::loads_many(R"({"name": "a"})"); }),
              Json::parse(R"({"_schema": ["Invalid input type."]})"));
    EXPECT_EQ(test::validation_messages([] { Part::loads_many(R"([{"name": "a"}, 7])"); }),
              Json::parse(R"({"1": {"_schema": ["Invalid input type."]}})"));
}

TEST(Records, FilesRoundTripAndMalformedTextIsADecodeError) {
    orx::test::TempDir temp("orx-records");
    const auto& dir = temp.path();
    Thing t;
    t.id = "ü";
    t.dump_to_file_path(dir / "t.json");
    t.dump_to_file_path(dir / "t.json");  // empties the file first
    EXPECT_EQ(Thing::load_from_file_path(dir / "t.json"), t);
    std::ifstream in(dir / "t.json");
    EXPECT_EQ(Thing::load_from_file(in), t);
    std::stringstream stream;
    t.dump_to_file(stream);
    EXPECT_EQ(stream.str(), t.dumps());

    // The temporary stream closes at the end of this statement, so the file is complete before the
    // next line reads it. A leading byte order mark is refused, not skipped.
    std::ofstream(dir / "bom.json") << "\xEF\xBB\xBF" << t.dumps();
    EXPECT_THROW(Thing::load_from_file_path(dir / "bom.json"), JsonDecodeError);
    EXPECT_THROW(Thing::loads("{\"id\": "), JsonDecodeError);
    EXPECT_THROW(Thing::loads(""), JsonDecodeError);
    EXPECT_THROW(Thing::loads(R"({"id": 1111111E11111})"), JsonDecodeError);  // beyond double
    EXPECT_THROW(Thing::load_from_file_path(dir / "missing.json"), std::ios_base::failure);
}

// A member nested far deeper than any record's, before the members that matter: a clean
// decoding error in every way a record is read, as for any malformed text; at the limit, the
// record loads.
TEST(Records, TextNestedBeyondTheLimitIsADecodeError) {
    // Depth 2 gives {"unknown": [[]], "id": "a"}, so the text nests one level deeper than the
    // argument says.
    auto with_member = [](size_t depth) {
        return R"({"unknown": )" + std::string(depth, '[') + std::string(depth, ']') +
               R"(, "id": "a"})";
    };
    const std::string deep = with_member(20000);
    EXPECT_THROW(Thing::loads(deep), JsonDecodeError);
    EXPECT_THROW(Thing::loads_many("[" + deep + "]"), JsonDecodeError);
    EXPECT_THROW(parse_json_text(deep), JsonDecodeError);
    // The callbacks do nothing, since only the nesting matters. The first call has the deep value
    // outside the streamed list, and the second has it inside an element of "entries".
    const StreamedList list{"entries", [] {}, [](Json&&) {}};
    EXPECT_THROW(parse_json_text_streaming_list(deep, list), JsonDecodeError);
    EXPECT_THROW(
        parse_json_text_streaming_list(
            R"({"entries": [)" + std::string(20000, '[') + std::string(20000, ']') + "]}", list),
        JsonDecodeError);
    // The top object is the first level.
    EXPECT_EQ(Thing::loads(with_member(json_reader::kDefaultMaxDepth - 1)).id, "a");
    // One array more than the line above, and the text is refused, even though the deep value sits
    // under a key that the record would drop.
    EXPECT_THROW(Thing::loads(with_member(json_reader::kDefaultMaxDepth)), JsonDecodeError);
}

TEST(Records, RawValuesLoadAnyJsonAndDumpBackAlike) {
    Plain empty;
    EXPECT_EQ(empty.dumps(), R"({"raw": null, "s": ""})");
    EXPECT_EQ(Plain::loads(empty.dumps()), empty);
    Plain loaded = Plain::loads(R"({"raw": {"b": [1, 2.5, null], "a": true}})");
    EXPECT_EQ(loaded.dumps(), R"({"raw": {"a": true, "b": [1, 2.5, null]}, "s": ""})");
    EXPECT_EQ(Plain::loads(loaded.dumps()), loaded);
    EXPECT_EQ(Plain::loads(loaded.dumps()).hash(), loaded.hash());
    EXPECT_FALSE(Plain::loads(R"({"raw": {"a": true, "b": [2.5, 1, null]}})") == loaded);
}

TEST(Records, AFieldThatAllowsNullMustBeAbleToHoldIt) {
    // Both mistakes show when the field is built, before any text is loaded: a std::string cannot
    // hold null, nor can it take 5 as a default.
    EXPECT_THROW(field("s", &Plain::s).allow_none(), std::logic_error);
    EXPECT_THROW(field("s", &Plain::s).load_default(5), std::logic_error);
}

}  // namespace
}  // namespace orx::utils
