// Turns the transport's failures into the asset client's exceptions: a service refusal (an
// HttpStatusError with a Problem body) into the exception its problem type names, a connection
// failure into ConnectionException, a time-out into TimeoutException. Stateless; safe from any
// thread.
#pragma once

#include <exception>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "asset_manager/client/rest/exceptions.hpp"
#include "common/http/client.hpp"

namespace orx::asset_manager {

// Makes the exception of one problem type from the problem's detail and the cause.
using ExceptionFactory = std::exception_ptr (*)(const std::string& message,
                                                std::exception_ptr cause);

template <class E>
std::exception_ptr make_asset_exception(const std::string& message, std::exception_ptr cause) {
    return std::make_exception_ptr(E(message, std::move(cause)));
}

// Problem type -> the exception it selects. A type not listed selects AssetManagerException.
extern const std::map<std::string, ExceptionFactory, std::less<>> ERROR_TO_EXCEPTION_MAP;

// Raises the exception that the error's Problem body names, with the problem's detail as its
// message and the error as its cause; a problem without a detail (or an empty one) gives the
// error's own text, the status line, instead. A body that is not JSON or not a Problem is logged
// as "Failed to deserialize exception" on the "jirvane" logger and raises AssetManagerException
// with the error's own text. Never returns.
[[noreturn]] void translate_exception(const http::HttpStatusError& error);

// Runs a request of the service and returns its answer; an answer larger than the request
// allowed (http::ResponseTooLargeError) becomes AnswerTooLargeException "The answer of {url} is
// too large: more than {limit} bytes", the one form of that failure in every caller.
template <class Request>
auto bounded_answer(Request&& request) -> decltype(request()) {
    try {
        return std::forward<Request>(request)();
    } catch (const http::ResponseTooLargeError& e) {
        throw AnswerTooLargeException(
            fmt::format("The answer of {} is too large: more than {} bytes", e.url(), e.limit()),
            std::current_exception());
    }
}

// What a call to the service was part of. It decides which transport failures become which of
// the client's exceptions and what their messages name; failures it does not translate pass
// unchanged.
struct ServiceCall {
    enum class Kind {
        // A request of its own: HttpConnectionError (TlsError among them) becomes
        // ConnectionException "Failed to connect to {url}: {cause}", HttpTimeoutError
        // TimeoutException "Request timed out: {url}: {cause}" (the cause in the transport's own
        // words: a redirect loop, a certificate that did not verify, a body cut short),
        // HttpStatusError goes through translate_exception.
        Request,
        // A request step of a download of `asset_name`: a time-out becomes TimeoutException
        // "Failed to download asset {name}. Timed out: {cause}", a failed connection
        // TimeoutException "Failed to download asset {name}: {cause}".
        DownloadStep,
        // An upload of `asset_name`: a time-out becomes TimeoutException "Failed to upload
        // asset {name}. Request timed out"; the rest is the enclosing request's to translate.
        Upload,
        // The file transfers of a download: a transfer's time-out becomes TimeoutException
        // "Failed to download asset. Timed out", a broken transfer's HttpConnectionError reaches
        // the caller as it came, the rest is translated as for Request.
        FileTransfers,
    };
    Kind kind = Kind::Request;
    std::string asset_name;
};

// Rethrows the exception being handled, translated as `call` says. Call only from a handler.
[[noreturn]] void rethrow_translated(const ServiceCall& call);

// Runs the operation and returns its result, its transport failures translated as `call` says.
template <class Operation>
auto translate_exceptions(Operation&& operation, const ServiceCall& call = {})
    -> decltype(operation()) {
    try {
        return std::forward<Operation>(operation)();
    } catch (...) {
        rethrow_translated(call);
    }
}

}  // namespace orx::asset_manager
