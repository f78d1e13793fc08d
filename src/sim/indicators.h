#pragma once
#include <QString>
#include <array>
#include <optional>
#include <string_view>

// One indicator of the simulator: what a plan's condition tests and a bet's snapshot records.
struct Ind {
    const char* key;
    const char* label; // UTF-8
    const char* group; // UTF-8
    const char* help;  // UTF-8; empty for most rows
    bool tech;         // from the live technical statistics
    bool isLine;       // a line in goals (picked lines, steps of 0.25)
    bool hasDir;       // a condition may ask for up, down or any

    QString keyQ() const { return QString::fromLatin1(key); }
    QString labelQ() const { return QString::fromUtf8(label); }
    QString groupQ() const { return QString::fromUtf8(group); }
    QString helpQ() const { return QString::fromUtf8(help); }
};

inline constexpr int kIndCount = 63;

// The table in its fixed order: the order of every plan's conditions and of every list of indicators.
const std::array<Ind, kIndCount>& indTable();

// The row of that key (exact, case-sensitive), or null.
const Ind* indOf(const QString& key);
// Position of the key in the table, or -1.
int indIndex(const QString& key);
int indIndex(std::string_view key);
inline int indIndex(const char* key) { return indIndex(std::string_view(key)); }

// Why the indicator can never have a value for plans of that market ("ah", "ou", "ah_ht",
// "ou_ht") and mode ("live", "pre"), or nothing.
std::optional<QString> indBlocked(const QString& key, const QString& market, const QString& mode);
