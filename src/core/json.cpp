#include "core/json.h"

#include <QStringDecoder>

namespace JsonUtil {

std::optional<Json> parse(const std::string& text)
{
    Json j = Json::parse(text, nullptr, false);
    if (j.is_discarded())
        return std::nullopt;
    return j;
}

std::optional<Json> parse(const QByteArray& text)
{
    Json j = Json::parse(text.constBegin(), text.constEnd(), nullptr, false);
    if (j.is_discarded())
        return std::nullopt;
    return j;
}

std::optional<Json> strictObject(const QByteArray& body)
{
    if (!isValidUtf8(body))
        return std::nullopt;
    auto j = parse(body);
    if (!j || !j->is_object())
        return std::nullopt;
    return j;
}

bool isValidUtf8(const QByteArray& bytes)
{
    QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)QString(dec.decode(bytes));
    return !dec.hasError();
}

QString lenientUtf8(const QByteArray& bytes) { return QString::fromUtf8(bytes); }

std::string dump(const Json& j)
{
    // nlohmann writes reals in shortest round-trip form and keeps ".0" on whole reals.
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

QByteArray dumpBytes(const Json& j)
{
    const std::string s = dump(j);
    return QByteArray(s.data(), qsizetype(s.size()));
}

std::string textOf(const Json& j)
{
    if (j.is_null())
        return {};
    if (j.is_string())
        return j.get<std::string>();
    return dump(j);
}

QString textOfQ(const Json& j) { return toQ(textOf(j)); }

} // namespace JsonUtil
