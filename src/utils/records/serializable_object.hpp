// The record base. SerializableObject is the polymorphic root (dump, text form, equality, hash);
// Record<Derived, Base> gives a record type those operations and its load functions from the
// static schema() it declares. A record type derived from another record type names it as Base
// and builds its schema with CustomSchema::derived_from. Records are values: a record is not
// shared between threads while it changes.
#pragma once

#include <cstddef>
#include <filesystem>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "utils/records/custom_schema.hpp"
#include "utils/records/record_errors.hpp"

namespace orx::utils {

class SerializableObject {
  public:
    virtual ~SerializableObject() = default;

    // The JSON object of the record's declared fields; absent values are null.
    virtual Json dump() const = 0;
    // One line, keys sorted by code point at every level, ", " and ": ", ASCII only.
    std::string dumps() const;
    void dump_to_file(std::ostream& out) const;
    // Creates or empties the file and writes dumps() into it. Throws std::ios_base::failure.
    void dump_to_file_path(const std::filesystem::path& path) const;

    // True when other is a record of exactly the same type with equal registered members.
    virtual bool equals(const SerializableObject& other) const = 0;
    // Combines the registered members in their order; equal records hash equally.
    virtual std::size_t hash() const = 0;

    friend bool operator==(const SerializableObject& a, const SerializableObject& b) {
        return a.equals(b);
    }

  protected:
    SerializableObject() = default;
    SerializableObject(const SerializableObject&) = default;
    SerializableObject(SerializableObject&&) = default;
    SerializableObject& operator=(const SerializableObject&) = default;
    SerializableObject& operator=(SerializableObject&&) = default;
};

struct RecordHash {
    std::size_t operator()(const SerializableObject& record) const { return record.hash(); }
};

// The whole text of a stream or a file (read as bytes; the text must be UTF-8).
std::string read_stream(std::istream& in);
std::string read_file(const std::filesystem::path& path);
// Parses JSON text through json_reader (nesting limited to json_reader::kDefaultMaxDepth); a
// byte-order mark, any malformation or a deeper nesting throws JsonDecodeError.
Json parse_json_text(std::string_view text);

template <class Derived, class Base = SerializableObject>
class Record : public Base {
  public:
    Json dump() const override { return Derived::schema().dump(self()); }

    bool equals(const SerializableObject& other) const override {
        if (typeid(other) != typeid(Derived))
            return false;
        return Derived::schema().equal(self(), static_cast<const Derived&>(other));
    }

    std::size_t hash() const override { return Derived::schema().hash(self()); }

    static Derived load(const Json& value) { return Derived::schema().load(value); }
    static std::vector<Derived> load_many(const Json& value) {
        return Derived::schema().load_many(value);
    }
    static Derived loads(std::string_view text) { return load(parse_json_text(text)); }
    static std::vector<Derived> loads_many(std::string_view text) {
        return load_many(parse_json_text(text));
    }
    static Derived load_from_file(std::istream& in) { return loads(read_stream(in)); }
    static std::vector<Derived> load_many_from_file(std::istream& in) {
        return loads_many(read_stream(in));
    }
    static Derived load_from_file_path(const std::filesystem::path& path) {
        return loads(read_file(path));
    }
    static std::vector<Derived> load_many_from_file_path(const std::filesystem::path& path) {
        return loads_many(read_file(path));
    }
    static Json dump_list(const std::vector<Derived>& records) {
        return Derived::schema().dump_list(records);
    }

  private:
    const Derived& self() const { return static_cast<const Derived&>(*this); }
};

}  // namespace orx::utils
