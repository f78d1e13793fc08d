#pragma once
#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

// Every JSON document, file and settings map goes through nlohmann::ordered_json:
// key order is kept and integers stay apart from reals.
using Json = nlohmann::ordered_json;

namespace JsonUtil {

// Parses text; nullopt when it is not valid JSON (never throws).
std::optional<Json> parse(const std::string& text);
std::optional<Json> parse(const QByteArray& text);

// The same value as parse for a valid UTF-8 text, several times faster on large documents (for
// workers); nullopt when the text is not valid UTF-8 JSON.
std::optional<Json> parseLarge(const QByteArray& utf8);

// Appends a member to an object whose keys the caller knows to be new (from a map with unique
// keys): no search over the members already there, which made building large maps quadratic.
inline void appendNew(Json& object, std::string key, Json value)
{
    object.get_ref<Json::object_t&>().emplace_back(std::move(key), std::move(value));
}

// Strict UTF-8 check (overlong forms, surrogates and truncated sequences are invalid).
bool isValidUtf8(const QByteArray& bytes);
// A server or relay answer read strictly: valid UTF-8, valid JSON, an object.
std::optional<Json> strictObject(const QByteArray& body);

// Decodes UTF-8 leniently: invalid sequences become U+FFFD.
QString lenientUtf8(const QByteArray& bytes);

// Compact text with doubles in shortest round-trip form and ".0" for whole reals.
std::string dump(const Json& j);
// The same text appended to out.
void appendDump(std::string& out, const Json& j);
QByteArray dumpBytes(const Json& j);

// The text form of a value as the records take it: a string as is, null as "", others as their JSON text.
std::string textOf(const Json& j);
QString textOfQ(const Json& j);

inline QString toQ(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
inline std::string toStd(const QString& s) { return s.toStdString(); }

} // namespace JsonUtil

// Reading members of records and settings. Lenient readers give the fallback for a member that is
// missing or of another kind (settings, server answers); strict ones report a wrong kind through
// the caller's fail, which throws its own format error (files the program wrote itself).
namespace JsonField {

// The member, null included; nullptr when missing or obj is not an object.
const Json* member(const Json& obj, const char* key);
// The member unless it is missing or null.
const Json* nonNull(const Json& obj, const char* key);

// ---- lenient

// Whether a null member reads as its text ("") or as missing (the fallback).
enum class NullIs { Text, Missing };
// The member's text form (JsonUtil::textOfQ); fallback when missing.
QString textOr(const Json& obj, const char* key, const QString& fallback = {}, NullIs null = NullIs::Text);
double numberOr(const Json& obj, const char* key, double fallback);
// Integers as they are, reals truncated; fallback for a real that is not finite or beyond ±9e18.
qint64 intOr(const Json& obj, const char* key, qint64 fallback);
// A value's integer part clamped to ±limit; 0 for a non-finite number or anything else.
qint64 clampedInt(const Json& value, double limit);
bool isTrue(const Json& obj, const char* key);
// True unless the member is the boolean false.
bool notFalse(const Json& obj, const char* key);

// ---- strict

// Throws the caller's error for the key; must not return.
using Fail = void (*)(const char* key);

// The largest magnitude a real reaches as a 64-bit integer: the whole range unless a caller
// clamps reals tighter.
inline constexpr double kInt64Edge = 9.2233720368547758e18;

// A number as a 64-bit integer: unsigned ones saturated, reals truncated and clamped to
// ±realLimit (the type's limit at kInt64Edge), NaN as 0. The caller knows it is a number.
qint64 truncatedInt(const Json& number, double realLimit = kInt64Edge);

double realOf(const Json& value, const char* key, Fail fail);
qint64 int64Of(const Json& value, const char* key, Fail fail, double realLimit = kInt64Edge);
// int64Of clamped to the int range.
int intOf(const Json& value, const char* key, Fail fail);
// A member that must be there (null is a wrong kind).
double requiredReal(const Json& obj, const char* key, Fail fail);
qint64 requiredInt(const Json& obj, const char* key, Fail fail, double realLimit = kInt64Edge);
// nullopt when missing or null.
std::optional<double> optionalReal(const Json& obj, const char* key, Fail fail);

} // namespace JsonField
