/*
 * Turns the service's JSON answers into typed records. decodeRecord() checks the nesting depth,
 * parses the text and picks the read() overload for the record; the helpers below throw on a bad
 * member, and decodeRecord() turns that into an Error, so callers see no exception from parsing or
 * reading.
 */
#include "features/account/service_records.h"

#include "core/json_limits.h"

#include <nlohmann/json.hpp>

namespace pallimor {

namespace {

using Json = nlohmann::json;

// Throws a readable error for a missing or non-text required member.
std::string required(const Json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end()) throw std::runtime_error(std::string("the answer has no \"") + name + "\"");
    if (!it->is_string()) throw std::runtime_error(std::string("\"") + name + "\" in the answer is not text");
    return it->get<std::string>();
}

// An absent member and an explicit null both give nullopt, but a number or object in its place is
// still an error.
std::optional<std::string> optional(const Json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw std::runtime_error(std::string("\"") + name + "\" in the answer is not text");
    return it->get<std::string>();
}

void read(const Json& o, TokenResponse& r) { r = {required(o, "token"), required(o, "email")}; }
void read(const Json& o, MacResponse& r) { r = {required(o, "id"), required(o, "hostname")}; }
void read(const Json& o, IPResponse& r) { r = {required(o, "hostname"), required(o, "ip")}; }
// Values are assigned by position, so their order must match the record's; two swapped texts would
// still compile.
void read(const Json& o, CertOrder& r) { r = {required(o, "status"), optional(o, "certificate"), optional(o, "error")}; }
void read(const Json& o, ErrorResponse& r) { r = {required(o, "error")}; }

}  // namespace

template <typename Record>
Result<Record> decodeRecord(std::string_view json) {
    const std::string unreadable = "The service's answer could not be read: ";
    // Checked before parsing, so that text nested too deeply never reaches the parser.
    if (!jsonDepthWithin(json)) return Error{unreadable + kJSONTooDeep};
    try {
        Json object = Json::parse(json);
        // Valid JSON such as "[]" parses without error and is turned away here.
        if (!object.is_object()) return Error{"the answer is not a JSON object"};
        Record record;
        read(object, record);
        return record;
    } catch (const std::exception& e) {
        return Error{unreadable + e.what()};
    }
}

// The template's body is visible only in this source, so a new record needs a line here, or its
// callers will not link, as well as a read() overload.
template Result<TokenResponse> decodeRecord<TokenResponse>(std::string_view);
template Result<MacResponse> decodeRecord<MacResponse>(std::string_view);
template Result<IPResponse> decodeRecord<IPResponse>(std::string_view);
template Result<CertOrder> decodeRecord<CertOrder>(std::string_view);
template Result<ErrorResponse> decodeRecord<ErrorResponse>(std::string_view);

}  // namespace pallimor
