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
