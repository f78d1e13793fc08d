/*
 * Reads the research state and passes on commands by one of two routes behind a common interface:
 * calls into the engine's own researcher, or requests to the relay. A state read calls back only
 * with a JSON object and stays silent on failure, while a failed command is reported as text
 * through done. The two factories at the end choose the route; the engine or relay client is held
 * by reference and must outlive the link.
 */
#include "ai/ui/research_link.h"

#include "core/relay_client.h"
#include "sim/engine.h"
#include "sim/research_hooks.h"

#include <QObject>
#include <QTimer>
#include <stdexcept>

namespace {

const QString kFailed = QStringLiteral("没有成功：");

class LocalResearch final : public ResearchLink {
public:
    LocalResearch(SimEngine& engine, QObject* context) : eng_(engine), context_(context) {}

    void state(std::function<void(Json)> got) override
    {
        // Without a researcher the empty object goes out as a valid state. Here got runs inside
        // this call, unlike done in command().
        Json doc = Json::object();
        if (eng_.researcher()) {
            try {
                doc = eng_.researcher()->stateJson();
            } catch (...) {
                // A throwing stateJson() sends nothing, so the caller can keep the state it has.
                return;
            }
        }
        if (doc.is_object())
            got(std::move(doc));
    }

    void command(const Json& cmd, std::function<void(QString)> done) override
    {
        if (!eng_.researcher()) {
            // Later, as an answer would come: the caller may be a control that the redraw replaces.
            QTimer::singleShot(0, context_, [done] { done({}); });
            return;
        }
        try {
            eng_.researcher()->command(
                cmd, [done](const QString& answer) { QTimer::singleShot(0, [done, answer] { done(answer); }); });
        } catch (const std::exception& e) {
            const QString why = kFailed + QString::fromUtf8(e.what());
            QTimer::singleShot(0, context_, [done, why] { done(why); });
        }
    }

private:
    SimEngine& eng_;
    QObject* context_;
};

class RelayResearch final : public ResearchLink {
public:
    // Keeps waits by reference, so the caller's object must outlive this link.
    RelayResearch(RelayClient& relay, const Waits& waits, QObject* context)
        : relay_(relay), waits_(waits), context_(context)
    {}

    void state(std::function<void(Json)> got) override
    {
        relay_.get(
            QStringLiteral("/ai/state"), {}, waits_.stateMs,
            [got](const RelayAnswer& a) {
                if (!a.ok())
                    return;
                std::optional<Json> doc = JsonUtil::strictObject(a.body);
                if (doc)
                    got(std::move(*doc));
            },
            context_);
    }

    void command(const Json& cmd, std::function<void(QString)> done) override
    {
        const QString name = JsonField::textOr(cmd, "cmd");
        const bool slow = name == u"purge" || name == u"enable" || name == u"setDir";
        // With status 0 the error text gets the failure prefix; for any other status, error codes
        // included, the body is passed on as the answer.
        relay_.post(
            QStringLiteral("/ai/cmd"), {}, JsonUtil::dumpBytes(cmd), slow ? waits_.longCmdMs : waits_.cmdMs,
            [done](const RelayAnswer& a) { done(a.status == 0 ? kFailed + a.error : JsonUtil::lenientUtf8(a.body)); },
            context_);
    }

private:
    RelayClient& relay_;
    const Waits& waits_;
    QObject* context_;
};

} // namespace

std::unique_ptr<ResearchLink> ResearchLink::local(SimEngine& engine, QObject* context)
{
    return std::make_unique<LocalResearch>(engine, context);
}

std::unique_ptr<ResearchLink> ResearchLink::relay(RelayClient& relay, const Waits& waits, QObject* context)
{
    return std::make_unique<RelayResearch>(relay, waits, context);
}
