#include "scenario.h"

#include "standin_server.h"

#include <QFile>
#include <algorithm>
#include <optional>

namespace standin {

namespace {

const char* const kTopKeys[] = {"start",   "fresh", "seq",      "books", "snapshot",
                                "results", "http",  "switches", "steps", "about"};
const char* const kActions[] = {"deltas", "send",     "raw",   "binary", "binaryHex", "alerts",
                                "books",  "snapshot", "fresh", "http",   "results",   "switch",
                                "kick",   "close",    "reset", "notice", "end"};

bool known(const std::string& k, const char* const* list, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (k == list[i])
            return true;
    return false;
}

std::vector<BookInfo> booksOf(const Json& list)
{
    std::vector<BookInfo> out;
    for (const Json& b : list)
        if (b.is_object())
            out.push_back({QString::fromStdString(b.value("b", std::string())),
                           QString::fromStdString(b.value("n", std::string()))});
    return out;
}

CannedAnswer cannedOf(const Json& entry)
{
    // A text field of the entry, or nothing when it is absent or not a text.
    auto text = [&](const char* key) -> std::optional<QByteArray> {
        if (const auto it = entry.find(key); it != entry.end() && it->is_string())
            return QByteArray::fromStdString(it->get<std::string>());
        return std::nullopt;
    };
    CannedAnswer c;
    c.status = entry.value("status", 200);
    if (const auto raw = text("raw"))
        c.body = *raw;
    else
        c.body = FeedHub::dump(entry.contains("body") ? entry["body"] : Json::object());
    if (const auto type = text("contentType"))
        c.contentType = *type;
    if (const auto location = text("location"))
        c.location = *location;
    return c;
}

} // namespace

ScenarioRunner::ScenarioRunner(StandinServer& server) : server_(server)
{
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &ScenarioRunner::runDue);
}

bool ScenarioRunner::load(const QString& path, QString* error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("scenario %1: %2").arg(path, f.errorString());
        return false;
    }
    const QByteArray bytes = f.readAll();
    const Json doc = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (doc.is_discarded()) {
        *error = QStringLiteral("scenario %1: not valid JSON").arg(path);
        return false;
    }
    if (!loadJson(doc, error)) {
        *error = QStringLiteral("scenario %1: %2").arg(path, *error);
        return false;
    }
    return true;
}

bool ScenarioRunner::loadJson(const Json& doc, QString* error)
{
    if (!doc.is_object()) {
        *error = QStringLiteral("the scenario must be a JSON object");
        return false;
    }
    for (auto it = doc.begin(); it != doc.end(); ++it)
        if (!known(it.key(), kTopKeys, std::size(kTopKeys))) {
            *error = QStringLiteral("unknown key \"%1\"").arg(QString::fromStdString(it.key()));
            return false;
        }
    const std::string start = doc.value("start", std::string("connect"));
    if (start != "connect" && start != "listen") {
        *error = QStringLiteral("\"start\" must be \"connect\" or \"listen\"");
        return false;
    }
    for (const char* listKey : {"books", "snapshot"})
        if (doc.contains(listKey) && !doc[listKey].is_array()) {
            *error = QStringLiteral("\"%1\" must be a list").arg(QLatin1String(listKey));
            return false;
        }
    for (const char* objKey : {"results", "http", "switches"})
        if (doc.contains(objKey) && !doc[objKey].is_object()) {
            *error = QStringLiteral("\"%1\" must be an object").arg(QLatin1String(objKey));
            return false;
        }
    std::vector<Json> steps;
    if (doc.contains("steps")) {
        if (!doc["steps"].is_array()) {
            *error = QStringLiteral("\"steps\" must be a list");
            return false;
        }
        int i = 0;
        for (const Json& s : doc["steps"]) {
            auto bad = [&](const QString& why) {
                *error = QStringLiteral("step %1: %2").arg(i).arg(why);
                return false;
            };
            if (!s.is_object())
                return bad(QStringLiteral("not an object"));
            if (!s.contains("at") || !s["at"].is_number() || s["at"].get<double>() < 0)
                return bad(QStringLiteral("\"at\" must be a number of milliseconds >= 0"));
            int actions = 0;
            for (auto it = s.begin(); it != s.end(); ++it) {
                if (it.key() == "at")
                    continue;
                if (!known(it.key(), kActions, std::size(kActions)))
                    return bad(QStringLiteral("unknown key \"%1\"").arg(QString::fromStdString(it.key())));
                ++actions;
            }
            if (actions != 1)
                return bad(QStringLiteral("needs exactly one action"));
            for (const char* listKey : {"deltas", "alerts", "books", "snapshot"})
                if (s.contains(listKey) && !s[listKey].is_array())
                    return bad(QStringLiteral("\"%1\" must be a list").arg(QLatin1String(listKey)));
            if (s.contains("http") && (!s["http"].is_object() || !s["http"].contains("path")))
                return bad(QStringLiteral("\"http\" needs a \"path\""));
            if (s.contains("switch") && (!s["switch"].is_object() || !s["switch"].contains("name")))
                return bad(QStringLiteral("\"switch\" needs a \"name\""));
            if (s.contains("close") && !s["close"].is_object())
                return bad(QStringLiteral("\"close\" must be an object with \"code\" and \"reason\""));
            steps.push_back(s);
            ++i;
        }
    }
    std::stable_sort(steps.begin(), steps.end(),
                     [](const Json& a, const Json& b) { return a["at"].get<double>() < b["at"].get<double>(); });
    doc_ = doc;
    steps_ = std::move(steps);
    onConnect_ = start == "connect";
    autoFresh_ = doc.value("fresh", true);
    return true;
}

void ScenarioRunner::applyInitial()
{
    if (doc_.contains("seq") && doc_["seq"].is_number())
        server_.hub().setSeq(doc_["seq"].get<qint64>());
    if (doc_.contains("books"))
        server_.setBooks(booksOf(doc_["books"]));
    if (doc_.contains("snapshot"))
        for (const Json& r : doc_["snapshot"])
            server_.seedRecord(r);
    if (doc_.contains("results"))
        server_.setResults(doc_["results"]);
    if (doc_.contains("http"))
        for (auto it = doc_["http"].begin(); it != doc_["http"].end(); ++it)
            server_.setCanned(QString::fromStdString(it.key()), cannedOf(it.value()));
    if (doc_.contains("switches"))
        for (auto it = doc_["switches"].begin(); it != doc_["switches"].end(); ++it)
            server_.setSwitch(QString::fromStdString(it.key()), Switches::textOf(it.value()));
}

void ScenarioRunner::begin()
{
    if (begun_)
        return;
    begun_ = true;
    clock_.start();
    runDue();
}

void ScenarioRunner::runDue()
{
    while (next_ < steps_.size()) {
        const qint64 at = qint64(steps_[next_]["at"].get<double>());
        const qint64 wait = at - clock_.elapsed();
        if (wait > 0) {
            timer_.start(int(wait));
            return;
        }
        run(steps_[next_++]);
    }
    emit finished();
}

void ScenarioRunner::run(const Json& s)
{
    FeedHub& hub = server_.hub();
    if (s.contains("deltas")) {
        hub.flush();
        for (const Json& r : s["deltas"])
            hub.publish(r);
        hub.flush();
    } else if (s.contains("send")) {
        hub.sendJson(s["send"]);
    } else if (s.contains("raw")) {
        hub.sendText(QByteArray::fromStdString(s["raw"].is_string() ? s["raw"].get<std::string>() : s["raw"].dump()));
    } else if (s.contains("binary")) {
        hub.sendBinary(
            QByteArray::fromStdString(s["binary"].is_string() ? s["binary"].get<std::string>() : s["binary"].dump()));
    } else if (s.contains("binaryHex")) {
        hub.sendBinary(QByteArray::fromHex(QByteArray::fromStdString(s["binaryHex"].get<std::string>())));
    } else if (s.contains("alerts")) {
        hub.sendJson(Json{{"type", "alerts"}, {"items", s["alerts"]}});
    } else if (s.contains("books")) {
        server_.setBooks(booksOf(s["books"]));
        hub.sendBooksToAll();
    } else if (s.contains("snapshot")) {
        server_.book().clear();
        for (const Json& r : s["snapshot"])
            server_.seedRecord(r);
        hub.sendSnapshotToAll();
    } else if (s.contains("fresh")) {
        const bool was = autoFresh_;
        hub.setAutoFresh(true);
        hub.sendFresh();
        hub.setAutoFresh(was);
    } else if (s.contains("http")) {
        const Json& h = s["http"];
        const QString path = QString::fromStdString(h["path"].get<std::string>());
        if (h.contains("body") || h.contains("raw") || h.contains("status") || h.contains("location"))
            server_.setCanned(path, cannedOf(h));
        else
            server_.clearCanned(path);
    } else if (s.contains("results")) {
        server_.setResults(s["results"]);
    } else if (s.contains("switch")) {
        const Json& w = s["switch"];
        server_.setSwitch(QString::fromStdString(w["name"].get<std::string>()),
                          Switches::textOf(w.contains("value") ? w["value"] : Json(true)));
    } else if (s.contains("kick")) {
        const QString login =
            s["kick"].is_string() ? QString::fromStdString(s["kick"].get<std::string>()).toLower() : QString();
        hub.closeAll(1008, QString::fromLatin1(FeedHub::kKickReason), login);
    } else if (s.contains("close")) {
        hub.closeAll(s["close"].value("code", 1000), QString::fromStdString(s["close"].value("reason", std::string())));
    } else if (s.contains("reset")) {
        hub.closeAll(0, {});
    } else if (s.contains("notice")) {
        server_.addNotice(
            QString::fromStdString(s["notice"].is_string() ? s["notice"].get<std::string>() : s["notice"].dump()));
    } else if (s.contains("end")) {
        next_ = steps_.size();
    }
}

Json ScenarioRunner::stateJson() const { return Json{{"steps", steps_.size()}, {"done", next_}, {"running", begun_}}; }

} // namespace standin
