#pragma once
#include <QString>

// The short name of a league for narrow columns and chips, at most four characters (seven with an
// age group): well-known competitions from a fixed table, others from a country prefix, a level
// word and suffixes for youth and women's competitions. Computed once per name and kept for the
// life of the process; "" gives "" (not kept). Safe to call from any thread.
QString shortLeague(const QString& name);
