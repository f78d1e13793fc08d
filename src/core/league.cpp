#include "core/league.h"

#include <QHash>
#include <QMutex>
#include <QRegularExpression>
#include <algorithm>
#include <utility>
#include <vector>

namespace {

const std::pair<const char16_t*, const char16_t*> kExact[] = {
    {u"欧洲冠军联赛", u"欧冠"},     {u"欧洲联赛", u"欧联"},           {u"欧罗巴联赛", u"欧联"},
    {u"欧洲协会联赛", u"欧协联"},   {u"欧洲会议联赛", u"欧协联"},     {u"欧会杯", u"欧协联"},
    {u"美国职业大联盟", u"美职联"}, {u"美国职业联赛", u"美职联"},     {u"美职联", u"美职联"},
    {u"国际友谊赛", u"友谊"},       {u"国际友谊", u"友谊"},           {u"俱乐部友谊", u"友谊"},
    {u"俱乐部友谊赛", u"友谊"},     {u"世界杯", u"世界杯"},           {u"亚洲冠军联赛", u"亚冠"},
    {u"亚冠精英联赛", u"亚冠"},     {u"南美解放者杯", u"解放者"},     {u"南美杯", u"南美杯"},
    {u"中北美冠军联赛", u"中北冠"}, {u"澳大利亚超级联赛", u"澳超"},   {u"澳大利亚甲级联赛", u"澳超"},
    {u"中国超级联赛", u"中超"},     {u"日本职业联赛", u"日职"},       {u"日本J1联赛", u"日职"},
    {u"日本J2联赛", u"日乙"},       {u"韩国K联赛", u"韩K"},           {u"沙特职业联赛", u"沙特超"},
    {u"沙特超级联赛", u"沙特超"},   {u"阿联酋职业联赛", u"阿联酋超"},
};

const std::pair<const char16_t*, const char16_t*> kCountry[] = {
    {u"英格兰", u"英"},         {u"英国", u"英"},           {u"苏格兰", u"苏格"},       {u"威尔士", u"威尔"},
    {u"北爱尔兰", u"北爱"},     {u"爱尔兰", u"爱尔"},       {u"西班牙", u"西"},         {u"意大利", u"意"},
    {u"德国", u"德"},           {u"法国", u"法"},           {u"荷兰", u"荷"},           {u"葡萄牙", u"葡"},
    {u"比利时", u"比"},         {u"瑞士", u"瑞士"},         {u"奥地利", u"奥地利"},     {u"希腊", u"希腊"},
    {u"土耳其", u"土"},         {u"俄罗斯", u"俄"},         {u"乌克兰", u"乌克兰"},     {u"波兰", u"波兰"},
    {u"捷克", u"捷克"},         {u"斯洛伐克", u"斯伐"},     {u"匈牙利", u"匈"},         {u"罗马尼亚", u"罗马尼亚"},
    {u"保加利亚", u"保"},       {u"塞尔维亚", u"塞尔"},     {u"克罗地亚", u"克"},       {u"丹麦", u"丹麦"},
    {u"瑞典", u"瑞典"},         {u"挪威", u"挪威"},         {u"芬兰", u"芬兰"},         {u"冰岛", u"冰岛"},
    {u"日本", u"日"},           {u"韩国", u"韩"},           {u"中国", u"中"},           {u"澳大利亚", u"澳"},
    {u"美国", u"美"},           {u"加拿大", u"加"},         {u"墨西哥", u"墨"},         {u"巴西", u"巴西"},
    {u"阿根廷", u"阿根廷"},     {u"智利", u"智利"},         {u"哥伦比亚", u"哥"},       {u"乌拉圭", u"乌拉圭"},
    {u"秘鲁", u"秘鲁"},         {u"巴拉圭", u"巴拉圭"},     {u"厄瓜多尔", u"厄瓜多尔"}, {u"沙特", u"沙特"},
    {u"阿联酋", u"阿联酋"},     {u"卡塔尔", u"卡塔尔"},     {u"伊朗", u"伊朗"},         {u"埃及", u"埃及"},
    {u"南非", u"南非"},         {u"以色列", u"以色列"},     {u"印度", u"印度"},         {u"泰国", u"泰国"},
    {u"越南", u"越南"},         {u"印尼", u"印尼"},         {u"马来西亚", u"马来"},     {u"新加坡", u"新加坡"},
    {u"白俄罗斯", u"白俄"},     {u"爱沙尼亚", u"爱沙"},     {u"拉脱维亚", u"拉脱"},     {u"立陶宛", u"立陶"},
    {u"斯洛文尼亚", u"斯洛文"}, {u"塞浦路斯", u"塞浦"},     {u"卢森堡", u"卢森堡"},     {u"阿尔巴尼亚", u"阿尔巴"},
    {u"格鲁吉亚", u"格鲁"},     {u"亚美尼亚", u"亚美"},     {u"哈萨克斯坦", u"哈萨"},   {u"危地马拉", u"危地"},
    {u"哥斯达黎加", u"哥斯"},   {u"洪都拉斯", u"洪都"},     {u"巴拿马", u"巴拿马"},     {u"玻利维亚", u"玻利维亚"},
    {u"委内瑞拉", u"委内"},     {u"乌兹别克斯坦", u"乌兹"}, {u"印度尼西亚", u"印尼"},
};

const QHash<QString, QString>& exactNames()
{
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> t;
        for (const auto& [full, shortName] : kExact)
            t.insert(QString::fromUtf16(full), QString::fromUtf16(shortName));
        return t;
    }();
    return table;
}

// Longest prefix first, so "印度尼西亚" is tried before "印度".
const std::vector<std::pair<QString, QString>>& countryPrefixes()
{
    static const std::vector<std::pair<QString, QString>> table = [] {
        std::vector<std::pair<QString, QString>> t;
        for (const auto& [prefix, shortName] : kCountry)
            t.emplace_back(QString::fromUtf16(prefix), QString::fromUtf16(shortName));
        std::stable_sort(t.begin(), t.end(),
                         [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
        return t;
    }();
    return table;
}

QString levelOf(const QString& rest)
{
    if (rest.contains(u"超级") || rest.startsWith(u"超") || rest.contains(u"超联") || rest.contains(u"职业联赛")
        || rest.contains(u"顶级"))
        return QStringLiteral("超");
    if (rest.contains(u"冠"))
        return QStringLiteral("冠");
    for (const QChar c : rest) {
        if (c == u'甲' || c == u'乙' || c == u'丙' || c == u'丁' || c == u'戊')
            return QString(c);
    }
    if (rest.contains(u"杯"))
        return QStringLiteral("杯");
    if (rest.contains(u"联赛") || rest.contains(u"联盟"))
        return QStringLiteral("联");
    return {};
}

QString computeShort(const QString& name)
{
    QString t = name.trimmed();
    if (const auto it = exactNames().constFind(t); it != exactNames().cend())
        return *it;

    const bool women = t.contains(u"女子") || t.endsWith(u"女") || t.contains(u"女足");
    if (women) {
        t.remove(QStringLiteral("女子"));
        t.remove(QStringLiteral("女足"));
        if (t.endsWith(u"女"))
            t.chop(1);
    }

    static const QRegularExpression agePattern(QStringLiteral("U\\s?([0-9]{2})"),
                                               QRegularExpression::CaseInsensitiveOption
                                                   | QRegularExpression::UseUnicodePropertiesOption);
    QString age;
    if (const QRegularExpressionMatch m = agePattern.match(t); m.hasMatch()) {
        age = u'U' + m.captured(1);
        t.remove(m.capturedStart(), m.capturedLength());
    }

    QString country;
    QString rest = t;
    for (const auto& [prefix, shortName] : countryPrefixes()) {
        if (t.startsWith(prefix)) {
            country = shortName;
            rest = t.mid(prefix.size());
            break;
        }
    }

    QString c;
    if (country.isEmpty()) {
        static const QRegularExpression tail(QStringLiteral("(联赛|联盟|锦标赛)$"));
        c = t;
        c.remove(tail);
        if (c.isEmpty())
            c = t;
    } else if (const QString level = levelOf(rest); !level.isEmpty()) {
        if (level == u"杯") {
            QString e = rest;
            e.remove(QStringLiteral("联赛"));
            e.remove(QStringLiteral("联盟"));
            c = country + (e.size() < 4 ? e : QStringLiteral("杯"));
        } else {
            c = country + level;
            if (rest.contains(u"杯"))
                c += u"杯";
        }
    } else {
        QString d = rest;
        d.remove(QStringLiteral("联赛"));
        d.remove(QStringLiteral("联盟"));
        d.remove(QStringLiteral("锦标赛"));
        c = country + d.left(2);
    }

    c += age;
    if (women)
        c += u"女";
    c = c.left(age.isEmpty() ? 4 : 7);
    return c.isEmpty() ? name : c;
}

} // namespace

QString shortLeague(const QString& name)
{
    if (name.isEmpty())
        return name;
    static QMutex lock;
    static QHash<QString, QString> cache;
    QMutexLocker locker(&lock);
    if (const auto it = cache.constFind(name); it != cache.cend())
        return *it;
    return *cache.insert(name, computeShort(name));
}
