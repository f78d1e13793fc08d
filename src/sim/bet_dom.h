#pragma once
// Bets read straight from a parsed simdjson document (the mirror's pull), with no tree made.
#include "sim/bet.h"

#include <simdjson.h>

#include <string_view>

// The bet of that element, by the rules of Bet::fromJson. snapText: the raw text of its "snap"
// object when the caller has it, kept as the snapshot with its facts read from e; without it the
// snapshot's tree is made.
Bet betFromDom(simdjson::dom::element e, std::string_view snapText = {});
