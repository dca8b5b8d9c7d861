/*
 * Reads ISO 8601 text into an instant plus offset and writes the instant back as UTC. The parser
 * walks fixed positions with digits and expect, then handles the optional fraction and zone, and
 * checks ranges last. Its std::invalid_argument becomes a FieldError in UtcDateTimeField::load, so
 * a schema sees one kind of failure.
 */
#include "utils/records/utc_datetime_field.hpp"

#include <charconv>
#include <stdexcept>

#include <fmt/format.h>

namespace orx::utils {
namespace {

// Takes exactly count ASCII digits, so signs and blanks are refused. Callers ask for at most 6,
// which keeps value far from int overflow.
int digits(std::string_view text, size_t pos, size_t count) {
    if (pos + count > text.size())
        throw std::invalid_argument("Not a valid datetime.");
    int value = 0;
    for (size_t i = pos; i < pos + count; ++i) {
        char c = text[i];
        if (c < '0' || c > '9')
            throw std::invalid_argument("Not a valid datetime.");
        value = value * 10 + (c - '0');
    }
    return value;
}

void expect(std::string_view text, size_t pos, char c) {
    if (pos >= text.size() || text[pos] != c)
        throw std::invalid_argument("Not a valid datetime.");
}

}  // namespace

UtcDateTime parse_iso_datetime(std::string_view text) {
    using namespace std::chrono;
    const std::invalid_argument invalid("Not a valid datetime.");
    int y = digits(text, 0, 4);
    expect(text, 4, '-');
    int mo = digits(text, 5, 2);
    expect(text, 7, '-');
    int d = digits(text, 8, 2);
    if (text.size() <= 10 || (text[10] != 'T' && text[10] != ' '))
        throw invalid;
    int h = digits(text, 11, 2);
    expect(text, 13, ':');
    int mi = digits(text, 14, 2);
    expect(text, 16, ':');
    int s = digits(text, 17, 2);
    // The fixed part, YYYY-MM-DDTHH:MM:SS, fills positions 0 to 18.
    size_t pos = 19;
    long micros = 0;
    if (pos < text.size() && text[pos] == '.') {
        size_t start = ++pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
            ++pos;
        size_t count = pos - start;
        if (count < 1 || count > 6)
            throw invalid;
        micros = digits(text, start, count);
        // Scales the fraction to microseconds: ".25" gives 25 with count 2, and four rounds make
        // it 250000.
        for (size_t i = count; i < 6; ++i)
            micros *= 10;
    }
    minutes offset{0};
    if (pos < text.size()) {
        // Either zone form must end the text: "Z" is one character and "+02:00" is six, so
        // anything trailing is refused.
        if (text[pos] == 'Z' && pos + 1 == text.size()) {
            pos += 1;
        } else if ((text[pos] == '+' || text[pos] == '-') && pos + 6 == text.size()) {
            int oh = digits(text, pos + 1, 2);
            expect(text, pos + 3, ':');
            int om = digits(text, pos + 4, 2);
            if (oh > 23 || om > 59)
                throw invalid;
            offset = minutes{oh * 60 + om};
            if (text[pos] == '-')
                offset = -offset;
            pos += 6;
        } else {
            throw invalid;
        }
    }
    if (pos != text.size())
        throw invalid;
    year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // The digits were checked for form, not range: date.ok() refuses 2023-02-29, and a leap second
    // written as 60 is refused too.
    if (y < 1 || !date.ok() || h > 23 || mi > 59 || s > 59)
        throw invalid;
    // Subtracting the offset gives UTC: 12:00 at +02:00 becomes 10:00.
    auto local = sys_days{date} + hours{h} + minutes{mi} + seconds{s} + microseconds{micros};
    UtcDateTime value{local - offset, offset};
    // The UTC instant must be writable in the same form (years 1 to 9999).
    int utc_year = int(year_month_day{floor<days>(value.instant)}.year());
    // The offset can cross a year boundary: 0001-01-01T00:00:00+01:00 falls in year 0 and is
    // refused.
    if (utc_year < 1 || utc_year > 9999)
        throw invalid;
    return value;
}

std::string format_utc(const UtcDateTime& value) {
    using namespace std::chrono;
    auto day_point = floor<days>(value.instant);
    year_month_day date{day_point};
    // floor rounds towards the past, so the time of day is not negative even before 1970.
    hh_mm_ss<microseconds> time{value.instant - day_point};
    std::string text = fmt::format(
        "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", int(date.year()), unsigned(date.month()),
        unsigned(date.day()), time.hours().count(), time.minutes().count(), time.seconds().count());
    if (auto us = time.subseconds().count(); us != 0)
        text += fmt::format(".{:06}", us);
    return text + "+00:00";
}

UtcDateTime UtcDateTimeField::load(const Json& value) {
    if (!value.is_string())
        throw FieldError{Json::array({"Not a valid datetime."})};
    try {
        return parse_iso_datetime(value.get_ref<const std::string&>());
    } catch (const std::invalid_argument&) {
        throw FieldError{Json::array({"Not a valid datetime."})};
    }
}

}  // namespace orx::utils
