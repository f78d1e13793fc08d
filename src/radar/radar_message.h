#pragma once
#include "core/model.h"
#include "radar/radar_records.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class Store;

// Push texts of radar hits, the display names of the radar types and the small formatters that
// the radar tables share.
namespace RadarMessage {

// Radar type -> display name, in table order (dash, mis, eu, water, line, hist, sim).
const std::vector<std::pair<QString, QString>>& radarNames();
// The display name of a type; "雷达" for a type the table lacks.
QString radarName(const QString& type);

// The push text of a hit: the head, the record's lines, "出单时间：". group is the settings group
// index from 0 (water hits have none). Nothing when the type is not in the name table. League,
// kick-off and live state are read from the store now, not from the hit.
std::optional<QString> radarMessage(const QString& type, const MisHit& hit, const Store& store,
                                    std::optional<int> group);
std::optional<QString> radarMessage(const QString& type, const EuRec& hit, const Store& store,
                                    std::optional<int> group);
std::optional<QString> radarMessage(const QString& type, const WaterRec& hit, const Store& store,
                                    std::optional<int> group);
std::optional<QString> radarMessage(const QString& type, const LineRec& hit, const Store& store,
                                    std::optional<int> group);
// Dash hits have their own push text.
std::optional<QString> radarMessage(const QString&, const DashHit&, const Store&, std::optional<int>) = delete;

// Local time of day "HH:mm:ss".
QString hms(qint64 ms);
// The league of the match, "其他" when it has none.
QString lg(const Store& store, const QString& matchId);
// "让球" or "大小", with "(半)" for a half-time market.
QString mkLabel(const QString& marketKey);
// Kick-off as local "MM-dd HH:mm"; fallback (when given) is used instead of the store's metadata;
// "" without metadata or with a kick-off of 0.
QString kick(const Store& store, const QString& matchId, const std::optional<Meta>& fallback = std::nullopt);

// ---- delivery to the main window ----

// The relay takes push texts of at most this many UTF-16 code units.
inline constexpr qsizetype kMaxNotifyText = 12000;
// The text cut to the relay's limit, never inside a surrogate pair.
QString capNotifyText(const QString& text);

// One request to the relay: a POST of a JSON body, with the headers to send (the relay key among
// them) and a transfer time-out.
struct RelayPost {
    QString path;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    int timeoutMs = 0;
};
// What came back: the HTTP status (0 when no answer came: no connection, time-out) and the body.
struct PostAnswer {
    int status = 0;
    QByteArray body;
};
// Sends one request and calls done once with the answer. Over the core's RelayClient:
//   [&client](const RelayPost& p, auto done) {
//       client.post(p.path, {}, p.body, p.timeoutMs, [done](const RelayAnswer& a) { done({a.status, a.body}); });
//   }
// (the client sets the same bearer header itself).
using PostSender = std::function<void(const RelayPost& post, std::function<void(const PostAnswer&)> done)>;

// The "/radar/notify" request of a hit's text: {"type", "text"} with the text capped, the relay key
// as a bearer token, 100 s.
RelayPost notifyPost(const QString& type, const QString& text, const QByteArray& relayKey);
// The delivery result of an answer: "" on success, else the text to show.
QString notifyResult(const PostAnswer& answer);
// Posts the text through the sender; done gets the delivery result.
void postRadarNotify(const PostSender& send, const QByteArray& relayKey, const QString& type, const QString& text,
                     std::function<void(const QString& result)> done);

} // namespace RadarMessage
