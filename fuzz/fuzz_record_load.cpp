// Feeds arbitrary text to record loading. A record that loads must dump to a text that loads
// back to an equal record with the same text; anything else must be a named refusal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "utils/auth/auth_token_keycloak.hpp"
#include "utils/records/custom_schema.hpp"
#include "utils/records/problem.hpp"
#include "utils/records/serializable_object.hpp"
#include "utils/records/utc_datetime_field.hpp"

namespace orx::utils {

// Stands in for a record's enum field: Tree's "shade" needs these traits, and each value is listed
// with two texts that differ only in case.
enum class Shade { Light, Dark };
template <>
struct EnumTraits<Shade> {
    static constexpr std::array<EnumEntry<Shade>, 2> entries{{
        {Shade::Light, "Light", "light"},
        {Shade::Dark, "Dark", "dark"},
    }};
};

}  // namespace orx::utils

namespace {

using namespace orx::utils;

class Leaf : public Record<Leaf> {
  public:
    std::string name;
    std::optional<std::int64_t> size;
    static const CustomSchema<Leaf>& schema() {
        // A function static, so the schema is built at the first call and the returned reference
        // stays valid for later loads.
        static const CustomSchema<Leaf> s(
            {field("name", &Leaf::name).required(), field("size", &Leaf::size).allow_none()});
        return s;
    }
};

// Puts many kinds of field into one record, among them a date, an enum, a link, a nested record, a
// list of records and free JSON, so a single input can reach them together.
class Tree : public Record<Tree> {
  public:
    std::string id;
    std::optional<UtcDateTime> when;
    Shade shade = Shade::Light;
    std::optional<std::string> link;
    // Starts at false while the schema's load default is true, so a default that was applied can
    // be told from a member left untouched.
    bool flag = false;
    std::vector<std::string> tags;
    std::optional<Leaf> root;
    std::vector<Leaf> leaves;
    Json extra;
    static const CustomSchema<Tree>& schema() {
        static const CustomSchema<Tree> s({
            field("id", &Tree::id).required(),
            field("when", &Tree::when).allow_none(),
            field("shade", &Tree::shade),
            field<UrlField>("link", &Tree::link).allow_none(),
            field("flag", &Tree::flag).load_default(true),
            field("tags", &Tree::tags),
            field("root", &Tree::root).allow_none(),
            field("leaves", &Tree::leaves),
            field("extra", &Tree::extra),
        });
        return s;
    }
};

template <class R>
void round_trip(const std::string& text) {
    // Declared outside the try because only this first load may refuse the text; the checks below
    // run on what it gave.
    std::optional<R> record;
    try {
        record = R::loads(text);
    } catch (const ValidationError&) {
        return;
    } catch (const JsonDecodeError&) {
        return;
    }
    // What loaded once must load again from its own text, equal and with the same text.
    std::string dumped = record->dumps();
    // Stands outside the try: a refusal of the record's own text is not caught, so it ends the run
    // as a failure.
    R again = R::loads(dumped);
    if (!(again == *record) || again.dumps() != dumped || again.hash() != record->hash()) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    round_trip<Tree>(text);
    round_trip<Problem>(text);
    round_trip<AuthTokenKeycloak>(text);
    try {
        // The records are dropped; this call only has to end in a list or in one of the two
        // refusals.
        Tree::loads_many(text);
    } catch (const ValidationError&) {
    } catch (const JsonDecodeError&) {
    }
    try {
        UtcDateTime value = parse_iso_datetime(text);
        if (!(parse_iso_datetime(format_utc(value)) == value))
            std::abort();
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
