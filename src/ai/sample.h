#pragma once
#include "core/json.h"

#include <QString>
#include <QStringView>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Indicator keys of research samples are interned process-wide: a sample holds small ids and
// doubles, not a map of texts.
namespace SampleKeys {
using Id = quint16;
// The id of a key, created on first use; nothing once the table is full (a damaged file).
std::optional<Id> intern(std::string_view utf8Key);
std::optional<Id> intern(QStringView key);
// The key of an id (UTF-8), and the same as a JSON string.
const std::string& name(Id id);
const std::string& jsonName(Id id);

// The keys the store itself reads.
Id sh();          // "_sh": 1 when the strong side plays at home
Id minute();      // "minute"
Id goalsStrong(); // "goalsStrong"
Id goalsWeak();   // "goalsWeak"
} // namespace SampleKeys

// One observation of one side of one quote. The indicator values share their key layout with
// the other samples of the same file.
struct Sample {
    using Layout = std::vector<SampleKeys::Id>;

    QString m;     // match id
    QString mk;    // "ah", "ou", "ah_ht", "ou_ht"
    QString b;     // bookmaker
    QString mo;    // "live" or "pre"
    QString sd;    // "strong", "weak", "over", "under"
    qint64 ts = 0; // ms
    qint64 k = 0;  // kick-off, s
    double l = 0;
    double p = 0;
    int fh = -1, fa = -1, hh = -1, ha = -1;
    std::optional<double> u;

    // Indicator values in the order of keys().
    const Layout& keys() const;
    const std::vector<double>& values() const { return vals_; }
    std::optional<double> ind(SampleKeys::Id id) const;
    std::optional<double> ind(QStringView key) const;
    // Sets (or adds) one indicator value; a value that is not finite removes the key.
    void setInd(QStringView key, double v);
    void setInd(SampleKeys::Id id, double v);
    // Replaces every indicator value at once: a layout shared with other samples and one finite
    // value per key of it (the sampling's fast path).
    void setInds(std::shared_ptr<const Layout> layout, std::vector<double> vals);

    // "m|mk|b|sd|ts" and its 63-bit FNV-1a over UTF-16 code units.
    QString key() const;
    qint64 hash() const;

    // Compact JSON in the record's key order; real values in shortest round-trip form.
    void appendJson(std::string& out) const;
    Json toJson() const;
    // Lenient read of one record; nothing (and err set) for a missing or wrong-kind value.
    static std::optional<Sample> fromJson(const Json& j, QString* err = nullptr);

    // Reads a JSON array of records straight into samples; nothing when any record is bad.
    static std::optional<std::vector<Sample>> parseArray(const QByteArray& utf8Json, QString* err = nullptr);
    // The JSON array of the samples (those without a finite line and price are left out).
    static QByteArray toJsonArray(const std::vector<Sample>& samples);
    static QByteArray toJsonArray(const std::vector<const Sample*>& samples);

    bool writable() const;

private:
    friend class SampleParser;
    std::shared_ptr<const Layout> layout_;
    std::vector<double> vals_;
};

// 63-bit FNV-1a over the UTF-16 code units of a text.
qint64 sampleHash(QStringView text);
