// Arbitrary bytes as the engine's answer to an XML-RPC call (and as a call, which the stand-in
// engine reads). The reader gives the answer's value, the engine's fault or a parse error; a value
// it reads is written back by the agent's writer into a document that reads back equal, and a
// fault likewise.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "common/xmlrpc/codec.hpp"

namespace {

namespace xr = orx::xmlrpc;

void check(bool condition, int line = __builtin_LINE()) {
    if (!condition) {
        std::fprintf(stderr, "check failed on line %d\n", line);
        std::abort();
    }
}

// Equal, with NaN equal to itself: a NaN read must also come back.
bool same(const xr::Value& a, const xr::Value& b) {
    if (a.data.index() != b.data.index())
        return false;
    if (const auto* x = a.get_if<double>()) {
        const double y = *b.get_if<double>();
        return (std::isnan(*x) && std::isnan(y)) || *x == y;
    }
    if (const auto* x = a.get_if<xr::Array>()) {
        const auto& y = *b.get_if<xr::Array>();
        if (x->size() != y.size())
            return false;
        for (size_t i = 0; i < x->size(); ++i) {
            if (!same((*x)[i], y[i]))
                return false;
        }
        return true;
    }
    if (const auto* x = a.get_if<xr::Struct>()) {
        const auto& y = *b.get_if<xr::Struct>();
        if (x->size() != y.size())
            return false;
        for (size_t i = 0; i < x->size(); ++i) {
            if ((*x)[i].first != y[i].first || !same((*x)[i].second, y[i].second))
                return false;
        }
        return true;
    }
    return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view document(reinterpret_cast<const char*>(data), size);
    try {
        const xr::Value value = xr::decode_response(document);
        check(same(xr::decode_response(xr::encode_response(value)), value));
    } catch (const xr::Fault& fault) {
        try {
            xr::decode_response(xr::encode_fault(fault.code, fault.string));
            check(false);
        } catch (const xr::Fault& again) {
            check(again.code == fault.code && again.string == fault.string);
        }
    } catch (const xr::ParseError&) {
    }
    try {
        const xr::MethodCall call = xr::decode_request(document);
        const xr::MethodCall again =
            xr::decode_request(xr::encode_request(call.method, call.params));
        check(again.method == call.method && again.params.size() == call.params.size());
        for (size_t i = 0; i < call.params.size(); ++i)
            check(same(again.params[i], call.params[i]));
    } catch (const xr::ParseError&) {
    }
    return 0;
}
