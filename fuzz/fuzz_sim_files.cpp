// The simulator's files "plans.json" and "bets.json" as the engine reads them: a record of the
// wrong kind fails the read with SimFormatError, nothing else escapes.
#include "core/json.h"
#include "sim/bet.h"
#include "sim/plan.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto doc = JsonUtil::parse(bytes);
    if (!doc || !doc->is_array())
        return 0;
    for (const Json& e : *doc) {
        try {
            const Plan plan = Plan::fromJson(e);
            (void)plan.toJson();
        } catch (const SimFormatError&) {}
        try {
            const Bet bet = Bet::fromJson(e);
            (void)bet.jsonText();
        } catch (const SimFormatError&) {}
    }
    return 0;
}
