// The plan scan and the test run. Placeholders until the scan lands: nothing qualifies yet.
#include "sim/engine.h"

bool SimEngine::scan(const Plan& plan, qint64 nowMs, PlanReport* rep, const ScanGate& gate, const ScanSink& sink)
{
    Q_UNUSED(plan);
    Q_UNUSED(nowMs);
    Q_UNUSED(rep);
    Q_UNUSED(gate);
    Q_UNUSED(sink);
    return false;
}

PlanReport SimEngine::check(const Plan& plan)
{
    PlanReport r;
    scan(plan, 0, &r);
    return r;
}
