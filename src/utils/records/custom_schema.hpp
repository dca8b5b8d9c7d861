// The schema of a record type: its fields declared once (member, JSON key, kind, required, null
// allowed, load default, whether it takes part in equality), and load, dump, equality and hash
// done over that declaration. A schema is built once per record type and never changed after,
// so one schema may serve every thread at once.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "utils/records/enum_field.hpp"
#include "utils/records/record_errors.hpp"
#include "utils/records/utc_datetime_field.hpp"

namespace orx::utils {

namespace detail {

inline void hash_combine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

inline FieldError field_error(const char* message) {
    return FieldError{Json::array({message})};
}

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct unwrap_optional {
    using type = T;
};
template <class T>
struct unwrap_optional<std::optional<T>> {
    using type = T;
};

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

}  // namespace detail

// A record type: it has a static schema().
template <class T>
concept RecordType = requires {
    T::schema();
};

// ---- field kinds: value_type, dump(value) -> Json, load(Json) -> value (throws FieldError) ----

struct StringField {
    using value_type = std::string;
    static Json dump(const std::string& value) { return value; }
    static std::string load(const Json& value) {
        if (!value.is_string())
            throw detail::field_error("Not a valid string.");
        return value.get<std::string>();
    }
};

struct IntegerField {
    using value_type = std::int64_t;
    static Json dump(std::int64_t value) { return value; }
    static std::int64_t load(const Json& value) {
        if (value.is_number_unsigned()) {
            if (value.get<std::uint64_t>() >
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                throw detail::field_error("Not a valid integer.");
            }
            return value.get<std::int64_t>();
        }
        if (value.is_number_integer())
            return value.get<std::int64_t>();
        if (value.is_number_float()) {
            double d = value.get<double>();
            // A whole number written with a fraction part ("3.0") is still a whole number.
            // The range test comes first: converting a double beyond int64 is undefined.
            if (d > -9.2e18 && d < 9.2e18 && std::trunc(d) == d) {
                return static_cast<std::int64_t>(d);
            }
        }
        throw detail::field_error("Not a valid integer.");
    }
};

struct BooleanField {
    using value_type = bool;
    static Json dump(bool value) { return value; }
    static bool load(const Json& value) {
        if (!value.is_boolean())
            throw detail::field_error("Not a valid boolean.");
        return value.get<bool>();
    }
};

// An absolute URL ("scheme://...") or a reference beginning with "/", without white space.
struct UrlField {
    using value_type = std::string;
    static Json dump(const std::string& value) { return value; }
    static std::string load(const Json& value);
};

// Any JSON value, held as it is.
struct RawField {
    using value_type = Json;
    static Json dump(const Json& value) { return value; }
    static Json load(const Json& value) { return value; }
};

template <RecordType R>
struct NestedField;

template <class ElementKind>
struct ListField {
    using value_type = std::vector<typename ElementKind::value_type>;
    static Json dump(const value_type& values) {
        Json out = Json::array();
        for (const auto& v : values)
            out.push_back(ElementKind::dump(v));
        return out;
    }
    static value_type load(const Json& value) {
        if (!value.is_array())
            throw detail::field_error("Not a valid list.");
        value_type out;
        Json errors = Json::object();
        for (size_t i = 0; i < value.size(); ++i) {
            try {
                out.push_back(ElementKind::load(value[i]));
            } catch (const FieldError& e) {
                errors[std::to_string(i)] = e.messages;
            }
        }
        if (!errors.empty())
            throw FieldError{errors};
        return out;
    }
};

template <class T>
struct DefaultKindOf {
    static_assert(sizeof(T) == 0, "no default field kind for this member type");
};
template <>
struct DefaultKindOf<std::string> {
    using type = StringField;
};
template <>
struct DefaultKindOf<std::int64_t> {
    using type = IntegerField;
};
template <>
struct DefaultKindOf<bool> {
    using type = BooleanField;
};
template <>
struct DefaultKindOf<Json> {
    using type = RawField;
};
template <>
struct DefaultKindOf<UtcDateTime> {
    using type = UtcDateTimeField;
};
template <ValueEnum E>
struct DefaultKindOf<E> {
    using type = EnumField<E>;
};
template <RecordType R>
struct DefaultKindOf<R> {
    using type = NestedField<R>;
};
template <class T>
struct DefaultKindOf<std::vector<T>> {
    using type = ListField<typename DefaultKindOf<T>::type>;
};

// Picks the kind from the member type (the member type of an optional member).
struct AutoKind {};

// ---- one declared field, with its operations bound to the record type ----

// A declared field. The builder calls after field(...) refine it:
//   .key("type")       the JSON key, when it is not the member name
//   .required()        a missing key is a load error
//   .allow_none()      null loads as an absent value (the member must be an optional)
//   .load_default(v)   the JSON value loaded when the key is absent
//   .uncompared()      stored, but left out of equality and hash
template <class R>
struct FieldSpec {
    std::string member;
    std::string json_key;
    bool is_required = false;
    bool allows_none = false;
    bool compared = true;
    std::optional<Json> default_on_load;
    std::function<Json(const R&)> dump;
    std::function<void(R&, const Json&)> load;  // throws FieldError
    std::function<void(R&)> set_absent;
    std::function<bool(const R&, const R&)> equal;
    std::function<void(const R&, std::size_t&)> hash;

    FieldSpec&& key(std::string name) && {
        json_key = std::move(name);
        return std::move(*this);
    }
    FieldSpec&& required() && {
        is_required = true;
        return std::move(*this);
    }
    FieldSpec&& allow_none() && {
        if (!set_absent)
            throw std::logic_error("field " + member + " allows null but cannot hold it");
        allows_none = true;
        return std::move(*this);
    }
    FieldSpec&& load_default(Json value) && {
        R probe{};
        try {
            load(probe, value);
        } catch (const FieldError&) {
            throw std::logic_error("field " + member + " has a load default of the wrong kind");
        }
        default_on_load = std::move(value);
        return std::move(*this);
    }
    FieldSpec&& uncompared() && {
        compared = false;
        return std::move(*this);
    }

    // The same field seen from a record type derived from R.
    template <class D>
    FieldSpec<D> as_field_of() const {
        static_assert(std::is_base_of_v<R, D>);
        FieldSpec<D> out;
        out.member = member;
        out.json_key = json_key;
        out.is_required = is_required;
        out.allows_none = allows_none;
        out.compared = compared;
        out.default_on_load = default_on_load;
        out.dump = [f = dump](const D& d) { return f(d); };
        out.load = [f = load](D& d, const Json& v) { f(d, v); };
        if (set_absent)
            out.set_absent = [f = set_absent](D& d) { f(d); };
        out.equal = [f = equal](const D& a, const D& b) { return f(a, b); };
        out.hash = [f = hash](const D& d, std::size_t& seed) { f(d, seed); };
        return out;
    }
};

namespace detail {

// JSON objects are unordered: members in another order are equal and hash alike.
bool json_equal(const Json& a, const Json& b);
std::size_t json_hash(const Json& value);

template <class T>
std::size_t hash_value(const T& value);

template <class T>
std::size_t hash_value(const std::vector<T>& values) {
    std::size_t seed = values.size();
    for (const auto& v : values)
        hash_combine(seed, hash_value(v));
    return seed;
}

template <class T>
std::size_t hash_value(const std::optional<T>& value) {
    return value ? hash_value(*value) : 0x5bd1e995U;
}

template <class T>
std::size_t hash_value(const T& value) {
    if constexpr (RecordType<T>) {
        return value.hash();
    } else if constexpr (std::is_same_v<T, UtcDateTime>) {
        return std::hash<std::int64_t>{}(value.instant.time_since_epoch().count());
    } else if constexpr (std::is_same_v<T, Json>) {
        return json_hash(value);
    } else if constexpr (std::is_enum_v<T>) {
        return std::hash<std::underlying_type_t<T>>{}(
            static_cast<std::underlying_type_t<T>>(value));
    } else {
        return std::hash<T>{}(value);
    }
}

template <class T>
bool equal_value(const T& a, const T& b) {
    if constexpr (RecordType<T>) {
        return a.equals(b);
    } else if constexpr (is_vector<T>::value) {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i) {
            if (!equal_value(a[i], b[i]))
                return false;
        }
        return true;
    } else if constexpr (is_optional<T>::value) {
        if (a.has_value() != b.has_value())
            return false;
        return !a || equal_value(*a, *b);
    } else if constexpr (std::is_same_v<T, Json>) {
        return json_equal(a, b);
    } else {
        return a == b;
    }
}

}  // namespace detail

// Declares one field: field("title", &Problem::title).allow_none(). The kind follows the member
// type unless given: field<UrlField>("url", &Asset::url).
template <class Kind = AutoKind, class R, class M>
FieldSpec<R> field(const std::string& member, M R::*pointer) {
    using Value = typename detail::unwrap_optional<M>::type;
    using K = std::conditional_t<std::is_same_v<Kind, AutoKind>,
                                 typename DefaultKindOf<Value>::type, Kind>;
    static_assert(std::is_same_v<typename K::value_type, Value>,
                  "the field kind does not hold the member's type");
    constexpr bool optional_member = detail::is_optional<M>::value;

    FieldSpec<R> spec;
    spec.json_key = member;
    spec.member = member;
    spec.dump = [pointer](const R& record) -> Json {
        const M& value = record.*pointer;
        if constexpr (optional_member) {
            return value ? K::dump(*value) : Json(nullptr);
        } else {
            return K::dump(value);
        }
    };
    spec.load = [pointer](R& record, const Json& value) { record.*pointer = K::load(value); };
    if constexpr (optional_member) {
        spec.set_absent = [pointer](R& record) { record.*pointer = std::nullopt; };
    } else if constexpr (std::is_same_v<K, RawField>) {
        // Any JSON value is a raw value, null included, so that what dumps as null loads back.
        spec.set_absent = [pointer](R& record) { record.*pointer = nullptr; };
        spec.allows_none = true;
    }
    spec.equal = [pointer](const R& a, const R& b) {
        return detail::equal_value(a.*pointer, b.*pointer);
    };
    spec.hash = [pointer](const R& record, std::size_t& seed) {
        detail::hash_combine(seed, detail::hash_value(record.*pointer));
    };
    return spec;
}

template <class R>
class CustomSchema {
  public:
    explicit CustomSchema(std::vector<FieldSpec<R>> fields) : fields_(std::move(fields)) {}

    // A schema with the base schema's fields first, then its own; it builds the derived type.
    template <class Base>
    static CustomSchema derived_from(const CustomSchema<Base>& base,
                                     std::vector<FieldSpec<R>> own) {
        std::vector<FieldSpec<R>> all;
        for (const auto& f : base.fields())
            all.push_back(f.template as_field_of<R>());
        for (auto& f : own)
            all.push_back(std::move(f));
        return CustomSchema(std::move(all));
    }

    const std::vector<FieldSpec<R>>& fields() const { return fields_; }

    // Loads one record. Throws ValidationError with every offending key.
    R load(const Json& input) const {
        Json errors = Json::object();
        R record = load_collecting(input, errors);
        if (!errors.empty())
            throw ValidationError(std::move(errors));
        return record;
    }

    // Loads a JSON array of records. Throws ValidationError (element errors under their index).
    std::vector<R> load_many(const Json& input) const {
        if (!input.is_array()) {
            throw ValidationError(Json{{"_schema", Json::array({"Invalid input type."})}});
        }
        std::vector<R> out;
        Json errors = Json::object();
        for (size_t i = 0; i < input.size(); ++i) {
            Json element_errors = Json::object();
            R record = load_collecting(input[i], element_errors);
            if (element_errors.empty()) {
                out.push_back(std::move(record));
            } else {
                errors[std::to_string(i)] = std::move(element_errors);
            }
        }
        if (!errors.empty())
            throw ValidationError(std::move(errors));
        return out;
    }

    // Loads one record, adding the refusals to errors instead of throwing.
    R load_collecting(const Json& input, Json& errors) const {
        R record{};
        if (!input.is_object()) {
            errors["_schema"] = Json::array({"Invalid input type."});
            return record;
        }
        for (const auto& f : fields_) {
            auto it = input.find(f.json_key);
            if (it == input.end()) {
                if (f.is_required) {
                    errors[f.json_key] = Json::array({"Missing data for required field."});
                } else if (f.default_on_load) {
                    f.load(record, *f.default_on_load);
                }
            } else if (it->is_null()) {
                if (f.allows_none) {
                    f.set_absent(record);
                } else {
                    errors[f.json_key] = Json::array({"Field may not be null."});
                }
            } else {
                try {
                    f.load(record, *it);
                } catch (const FieldError& e) {
                    errors[f.json_key] = e.messages;
                }
            }
        }
        if (errors.empty())
            instantiate_object(record);
        return record;
    }

    Json dump(const R& record) const {
        Json out = Json::object();
        for (const auto& f : fields_)
            out[f.json_key] = f.dump(record);
        return out;
    }

    Json dump_list(const std::vector<R>& records) const {
        Json out = Json::array();
        for (const auto& r : records)
            out.push_back(dump(r));
        return out;
    }

    bool equal(const R& a, const R& b) const {
        for (const auto& f : fields_) {
            if (f.compared && !f.equal(a, b))
                return false;
        }
        return true;
    }

    std::size_t hash(const R& record) const {
        std::size_t seed = 0;
        for (const auto& f : fields_) {
            if (f.compared)
                f.hash(record, seed);
        }
        return seed;
    }

  private:
    // The after-load step: a record type that derives members from the loaded ones does so in
    // its after_load().
    static void instantiate_object(R& record) {
        if constexpr (requires { record.after_load(); })
            record.after_load();
    }

    std::vector<FieldSpec<R>> fields_;
};

template <RecordType R>
struct NestedField {
    using value_type = R;
    static Json dump(const R& value) { return R::schema().dump(value); }
    static R load(const Json& value) {
        Json errors = Json::object();
        R record = R::schema().load_collecting(value, errors);
        if (!errors.empty())
            throw FieldError{std::move(errors)};
        return record;
    }
};

}  // namespace orx::utils
