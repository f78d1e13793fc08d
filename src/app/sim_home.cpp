#include "app/sim_home.h"

#include "sim/engine.h"

namespace {

NotifyBet notifyOf(const Bet& b, const Plan& p)
{
    NotifyBet n;
    n.m = b.m;
    n.league = b.league;
    n.mk = b.mk;
    n.sk = b.sk;
    n.sl = b.sl;
    n.line = b.line;
    n.price = b.price;
    n.book = b.book;
    n.ts = b.ts;
    n.kick = b.kick;
    n.minute = b.minute;
    n.h = b.h;
    n.a = b.a;
    n.result = b.result;
    n.planId = p.id;
    return n;
}

} // namespace

// The engine's research assistant as the relay asks for it.
class SimHome::Research : public RelayResearch {
public:
    explicit Research(SimEngine& e) : engine(e) {}
    Json stateJson() const override { return engine.researcher()->stateJson(); }
    void command(const Json& cmd, std::function<void(QString)> done) override
    {
        engine.researcher()->command(cmd, std::move(done));
    }
    SimEngine& engine;
};

SimHome::SimHome(Store& store) : sim(std::make_unique<SimEngine>(store)), research(std::make_unique<Research>(*sim))
{
    QObject::connect(sim.get(), &SimEngine::onBet, sim.get(), [this](const BetRef& b, const PlanRef& p) {
        if (onBet && b && p)
            onBet(notifyOf(*b, *p));
    });
    QObject::connect(sim.get(), &SimEngine::onVoid, sim.get(), [this](const BetRef& b, const PlanRef& p) {
        if (onVoid && b && p)
            onVoid(notifyOf(*b, *p));
    });
}

SimHome::~SimHome() = default;

Json SimHome::stateJson(qint64 revision) const { return sim->stateJson(revision); }

RelaySim::StateText SimHome::stateText(qint64 revision) const
{
    auto doc = std::make_shared<const SimStateDoc>(sim->stateDoc(revision));
    StateText t;
    t.bets = doc->betCount();
    t.encode = [doc] { return doc->encode(); };
    return t;
}

QString SimHome::setPlansFromJson(const Json& list)
{
    sim->setPlansFromJson(list); // throws on a list it refuses: the relay answers 500
    return SimEngine::plansHash(sim->plans());
}

Json SimHome::check(const Json& plan) const { return sim->check(Plan::fromJson(plan)).toJson(); }

void SimHome::clearBets(const QString& planId) { sim->clearBets(planId); }

int SimHome::clearVoid(const QString& planId) { return sim->clearVoid(planId); }

void SimHome::flush() { sim->flush(); }

RelayResearch* SimHome::researcher() { return sim->researcher() ? research.get() : nullptr; }

void SimHome::load(std::function<void()> done) { sim->load(std::move(done)); }

void SimHome::catchUp(Session& session, std::function<void(QString)> done) { sim->catchUp(session, std::move(done)); }

void SimHome::syncJc(Session& session) { sim->syncJc(session); }

void SimHome::tick() { sim->tick(); }

void SimHome::reattachResearch(Session& session)
{
    if (sim->researcher())
        sim->researcher()->attach(session);
}
