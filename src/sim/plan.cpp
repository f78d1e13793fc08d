/*
 * Reads, writes and checks betting plans and the conditions they hold. Parsing starts from a
 * plan's defaults and overlays what the JSON gives; a value of the wrong kind ends it with
 * SimFormatError. One routine writes both the full form and the shorter snapshot a bet keeps, and
 * copying a plan runs through writing and parsing again. The condition array follows the order of
 * indTable(), which ties the string keys in JSON to array slots. The checks return Chinese texts
 * that tell the user why a plan cannot bet or which setting does nothing.
 */
#include "sim/plan.h"

#include <QRegularExpression>
#include <cmath>

namespace {

// Puts the field's key into the message. It is also handed to the JsonField number readers as
// their error callback, so a bad number in a record surfaces as the same SimFormatError.
[[noreturn]] void formatError(const char* what) { throw SimFormatError(std::string("格式错误：") + what); }

using JsonField::isTrue;
using JsonField::nonNull;

// An explicit null counts as a missing key and gives def, so it does not wipe out a default text.
QString textField(const Json& j, const char* key, const QString& def)
{
    return JsonField::textOr(j, key, def, JsonField::NullIs::Missing);
}

double realOf(const Json& v, const char* key) { return JsonField::realOf(v, key, formatError); }

int intOf(const Json& v, const char* key) { return JsonField::intOf(v, key, formatError); }

Json boundJson(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }

QString realText(double v) { return JsonUtil::toQ(JsonUtil::dump(Json(v))); }

} // namespace

// ---------------------------------------------------------------- Rng

Rng Rng::fromJson(const Json& j)
{
    Rng r;
    if (!j.is_object())
        return r;
    r.on = isTrue(j, "on");
    r.min = JsonField::optionalReal(j, "min", formatError);
    r.max = JsonField::optionalReal(j, "max", formatError);
    r.mode = Coded<RngMode>::fromText(textField(j, "mode", QStringLiteral("range")));
    // Missing or null picks leave the list empty; one entry of the wrong kind fails the whole
    // parse.
    if (const Json* p = nonNull(j, "picks")) {
        if (!p->is_array())
            formatError("picks");
        for (const Json& x : *p)
            r.picks.push_back(realOf(x, "picks"));
    }
    r.dir = textField(j, "dir", QStringLiteral("any"));
    return r;
}

// on, min and max are written in every case, a missing bound as null. mode, picks and dir are left
// out while they hold the defaults that fromJson fills in, so a plain range stays at three members
// and still reads back the same.
Json Rng::toJson() const
{
    Json j = Json::object();
    j["on"] = on;
    j["min"] = boundJson(min);
    j["max"] = boundJson(max);
    if (mode != RngMode::Range)
        j["mode"] = JsonUtil::toStd(mode.text());
    if (!picks.empty()) {
        Json a = Json::array();
        for (double p : picks)
            a.push_back(p);
        j["picks"] = std::move(a);
    }
    if (dir != QLatin1String("any"))
        j["dir"] = JsonUtil::toStd(dir);
    return j;
}

bool Rng::ok(std::optional<double> value, bool hasDir) const { return !on || RngCheck(*this, hasDir).ok(value); }

// Gives the first problem found, or nothing for a condition that is off. A list is judged by its
// picks alone, since RngCheck ignores min and max for it.
std::optional<QString> Rng::selfError() const
{
    if (!on)
        return std::nullopt;
    if (isList()) {
        if (picks.empty())
            return QStringLiteral("选了“指定盘口”但一个盘口都没选");
        return std::nullopt;
    }
    // Equal bounds are fine and test for a single value; 1.0 to 0.75 is refused, because no value
    // could pass both ends.
    if (min && max && *min > *max + kCondEps)
        return QStringLiteral("最小值 ") + realText(*min) + QStringLiteral(" 大于最大值 ") + realText(*max);
    if (!min && !max)
        return QStringLiteral("勾选了但没有填范围");
    return std::nullopt;
}

Rng rngFor(const QString& key, std::optional<double> min, std::optional<double> max)
{
    Rng r;
    r.on = true;
    const Ind* ind = indOf(key);
    if (!ind || !ind->hasDir) {
        r.min = min;
        r.max = max;
        return r;
    }
    // A range that lies wholly at or above zero keeps its bounds and is tied to "up", where
    // RngCheck compares the value as it is.
    if (min && *min >= 0) {
        r.min = min;
        r.max = max;
        r.dir = QStringLiteral("up");
        return r;
    }
    // RngCheck negates the value for "down", so the bounds are negated and change places: -1.5 to
    // -0.25 becomes 0.25 to 1.5, and a value of -1 is tested as 1 and passes.
    if (max && *max <= 0) {
        r.dir = QStringLiteral("down");
        r.min = -*max;
        if (min)
            r.max = -*min;
        return r;
    }
    // dir stays "any", which compares absolute values. Bounds on both sides of zero therefore
    // become one size limit: -0.5 to 1.25 gives 0 to 1.25.
    r.min = 0.0;
    r.max = std::max(std::fabs(min.value_or(0)), std::fabs(max.value_or(0)));
    return r;
}

// ---------------------------------------------------------------- Plan

Plan::Plan(QString planId) : id(std::move(planId))
{
    cond[0].on = true; // price, the first row
    // The price indicator is the quoted price minus one (see ScanRun::sideValues), so these bounds
    // admit quotes from 1.75 to 9.0.
    cond[0].min = 0.75;
    cond[0].max = 8.0;
}

Rng* Plan::condOf(const QString& key)
{
    const int i = indIndex(key);
    return i < 0 ? nullptr : &cond[size_t(i)];
}

const Rng* Plan::condOf(const QString& key) const
{
    const int i = indIndex(key);
    return i < 0 ? nullptr : &cond[size_t(i)];
}

// Texts and numbers that are missing or null keep the constructor's defaults. The market has to be
// read before the conditions, since one condition key is resolved by it.
Plan Plan::fromJson(const Json& j)
{
    if (!j.is_object())
        formatError("plan");
    Plan p(textField(j, "id", QStringLiteral("A")));
    p.name = textField(j, "name", p.name);
    p.market = textField(j, "market", p.market);
    p.book = textField(j, "book", p.book);
    p.mode = Coded<PlanMode>::fromText(textField(j, "mode", p.mode.text()));
    p.range = Coded<PlanRange>::fromText(textField(j, "range", p.range.text()));
    p.side = Coded<PlanSide>::fromText(textField(j, "side", p.side.text()));
    p.leagueMode = Coded<LeagueMode>::fromText(textField(j, "leagueMode", p.leagueMode.text()));
    p.leagueWords = textField(j, "leagueWords", p.leagueWords);
    p.kickFrom = textField(j, "kickFrom", p.kickFrom);
    p.kickTo = textField(j, "kickTo", p.kickTo);
    p.enabled = isTrue(j, "enabled");
    p.reverse = isTrue(j, "reverse");
    p.notify = isTrue(j, "notify");
    p.includeHT = isTrue(j, "includeHT");
    if (const Json* v = nonNull(j, "stake"))
        p.stake = realOf(*v, "stake");
    if (const Json* v = nonNull(j, "maxPerMatch"))
        p.maxPerMatch = intOf(*v, "maxPerMatch");
    if (const Json* v = nonNull(j, "waterMoveMin"))
        p.waterMoveMin = intOf(*v, "waterMoveMin");
    // A given array replaces the default full week, so an empty one leaves no day at all, which
    // problems() reports. Repeats are dropped: [1,3,1] gives 1 and 3. The 1 to 7 range is not
    // enforced here; ScanFilters skips other numbers.
    if (const Json* v = nonNull(j, "days")) {
        if (!v->is_array())
            formatError("days");
        p.days.clear();
        for (const Json& d : *v) {
            const int day = intOf(d, "days");
            if (std::find(p.days.begin(), p.days.end(), day) == p.days.end())
                p.days.push_back(day);
        }
    }
    auto c = j.find("cond");
    if (c != j.end() && c->is_object()) {
        // Clears the constructor's price condition too. A condition missing from the object thus
        // reads as off, which is what lets snapshotJson leave out the ones that are off.
        p.cond.fill(Rng{});
        for (auto it = c->begin(); it != c->end(); ++it) {
            const QString key = JsonUtil::toQ(it.key());
            Rng r = Rng::fromJson(it.value());
            // This key names no slot of its own: the plan's market decides whether it fills the
            // over/under or the handicap condition.
            if (key == QLatin1String("liveLine")) {
                *p.condOf(p.isOu() ? QStringLiteral("liveOu") : QStringLiteral("liveAh")) = std::move(r);
            } else if (key == QLatin1String("sameAsPre")) {
                // Translated into a lineDiff condition. One that is off is skipped, so it cannot
                // overwrite a lineDiff read from the same object.
                if (!r.on)
                    continue;
                Rng d;
                d.on = true;
                d.min = 0.0;
                // A minimum of 0.5 or more is read as "yes" and gives the range 0 to 0, meaning no
                // difference; a lower one leaves the top open.
                if (r.min.value_or(0) >= 0.5)
                    d.max = 0.0;
                *p.condOf(QStringLiteral("lineDiff")) = d;
            } else if (Rng* slot = p.condOf(key)) {
                *slot = std::move(r);
            }
        }
    }
    return p;
}

Json Plan::toJsonWith(bool onlyOn) const
{
    Json j = Json::object();
    j["id"] = JsonUtil::toStd(id);
    j["name"] = JsonUtil::toStd(name);
    j["enabled"] = enabled;
    j["range"] = JsonUtil::toStd(range.text());
    j["reverse"] = reverse;
    j["notify"] = notify;
    j["market"] = JsonUtil::toStd(market);
    j["book"] = JsonUtil::toStd(book);
    j["mode"] = JsonUtil::toStd(mode.text());
    j["side"] = JsonUtil::toStd(side.text());
    j["stake"] = double(stake);
    j["maxPerMatch"] = qint64(maxPerMatch);
    j["waterMoveMin"] = qint64(waterMoveMin);
    j["includeHT"] = includeHT;
    j["leagueMode"] = JsonUtil::toStd(leagueMode.text());
    j["leagueWords"] = JsonUtil::toStd(leagueWords);
    Json d = Json::array();
    for (int x : days)
        d.push_back(qint64(x));
    j["days"] = std::move(d);
    j["kickFrom"] = JsonUtil::toStd(kickFrom);
    j["kickTo"] = JsonUtil::toStd(kickTo);
    Json c = Json::object();
    const auto& table = indTable();
    // cond[i] belongs to table[i]; the key comes from the table alone, so the two must keep the
    // same order and length.
    for (size_t i = 0; i < cond.size(); ++i)
        if (!onlyOn || cond[i].on)
            JsonUtil::appendNew(c, table[i].key, cond[i].toJson());
    j["cond"] = std::move(c);
    return j;
}

Json Plan::toJson() const { return toJsonWith(false); }

Json Plan::snapshotJson() const { return toJsonWith(true); }

// Goes through JSON, so a new field is copied only once toJsonWith and fromJson both handle it.
Plan Plan::copyAs(const QString& newId) const
{
    Plan p = fromJson(toJson());
    p.id = newId;
    p.enabled = false;
    return p;
}

// PlanSide::Other fits neither kind of market, so a side text that is not known makes the plan
// unable to scan.
bool Plan::sideOk() const
{
    if (isOu())
        return side == PlanSide::Over || side == PlanSide::Under;
    return side == PlanSide::Strong || side == PlanSide::Weak || side == PlanSide::Home || side == PlanSide::Away;
}

bool Plan::bookGone(const QStringList& serverBooks) const
{
    return !serverBooks.isEmpty() && !serverBooks.contains(book);
}

// "9:05" gives 9 * 60 + 5 = 545; "24:00", "9:5" and an empty text give -1. Blanks around the time
// are ignored.
int Plan::mins(const QString& text)
{
    static const QRegularExpression re(QStringLiteral("^(\\d{1,2}):(\\d{2})$"));
    const auto m = re.match(text.trimmed());
    if (!m.hasMatch())
        return -1;
    const int h = m.captured(1).toInt();
    const int mi = m.captured(2).toInt();
    if (h >= 24 || mi >= 60)
        return -1;
    return h * 60 + mi;
}

QString Plan::sideLabel(const QString& s)
{
    if (s == QLatin1String("strong"))
        return QStringLiteral("强队");
    if (s == QLatin1String("weak"))
        return QStringLiteral("弱队");
    if (s == QLatin1String("home"))
        return QStringLiteral("主队");
    if (s == QLatin1String("away"))
        return QStringLiteral("客队");
    if (s == QLatin1String("over"))
        return QStringLiteral("大球");
    if (s == QLatin1String("under"))
        return QStringLiteral("小球");
    return s;
}

// The tests are independent, so one call can report several errors and notes together.
Plan::Problems Plan::problems() const
{
    Problems out;
    if (!sideOk())
        out.errors << QStringLiteral("投注方向「") + sideLabel(side.text()) + QStringLiteral("」和扫描类别「")
                + (isOu() ? QStringLiteral("大小球") : QStringLiteral("让球"))
                + QStringLiteral("」对不上，方案不会出单。请重新选投注方向");
    if (mode == PlanMode::Live && range == PlanRange::Early)
        out.errors << QStringLiteral(
            "赛事类型是“滚球”，赛事范围却是“早盘”（明天以后才开赛）：滚球中的比赛不可能是早盘，方案不会出单");
    if (days.empty())
        out.errors << QStringLiteral("星期一个都没选，方案不会出单");
    if (maxPerMatch < 1)
        out.errors << QStringLiteral("每场最多出单是 %1，方案不会出单（至少 1）").arg(maxPerMatch);
    // Written as a negation so that NaN is refused along with zero and negative stakes.
    if (!(stake > 0))
        out.errors << QStringLiteral("模拟金额必须大于 0");
    // condOf gives null for a key outside the table, and the result is used directly: these three
    // keys must stay in indTable().
    const bool moveOn = condOf(QStringLiteral("waterMove"))->on || condOf(QStringLiteral("sideWaterMove"))->on
        || condOf(QStringLiteral("lineMove"))->on;
    if (moveOn && waterMoveMin < 1)
        out.errors << QStringLiteral("勾了升降水/升降盘条件，“监测分钟”却是 %1：至少 1 分钟").arg(waterMoveMin);

    // ScanFilters gets -1 from mins() for a blank or malformed end and then drops the whole
    // window, hence a note and not an error.
    const QString from = kickFrom.trimmed();
    const QString to = kickTo.trimmed();
    if (!from.isEmpty() || !to.isEmpty()) {
        if (from.isEmpty() || to.isEmpty())
            out.notes << QStringLiteral("开赛时间只填了一头，这一项不起作用（要“从”和“到”都填）");
        else if (mins(from) < 0 || mins(to) < 0)
            out.notes << QStringLiteral("开赛时间要写成 时:分（例如 19:30），现在的写法不起作用");
    }
    if (leagueMode != LeagueMode::Off && leagueWords.trimmed().isEmpty())
        out.notes << QStringLiteral("联赛关键字选了“")
                + (leagueMode == LeagueMode::Include ? QStringLiteral("只投") : QStringLiteral("不投"))
                + QStringLiteral("”但没填关键字，等于不过滤");
    if (includeHT) {
        const bool live = mode == PlanMode::Live;
        if (live && isHalf())
            out.notes << QStringLiteral("半场盘到中场就没有了，“中场休息也可出单”不起作用");
        else if (mode == PlanMode::Pre)
            out.notes << QStringLiteral("“中场休息也可出单”只对滚球有用");
    }
    return out;
}

QStringList Plan::badConds() const
{
    QStringList out;
    const auto& table = indTable();
    for (size_t i = 0; i < cond.size(); ++i) {
        if (!cond[i].on)
            continue;
        const QString key = table[i].keyQ();
        if (auto why = indBlocked(key, market, mode.text()))
            out << table[i].labelQ() + QStringLiteral("：") + *why;
    }
    return out;
}
