/*
 * Tests the window control from both ends: the static calls of WinCtl against recorded or throwing
 * channels, and WindowHost, which carries out the named methods on a real QWindow or through a
 * WindowActivator. A call travels as a method name with one QVariant argument, and its answer
 * comes back through a callback, where an empty optional means there was none. The host tests read
 * that callback right after invoke returns, so they need it to run inside the call. The later
 * tests cover SerialActivator, which lets one activation run at a time, and the PowerShell text
 * and arguments for bringing a window to the front.
 */
#include "platform/win_ctl.h"
#include "platform/window_host.h"
#include "platform/process.h"

#include "support/test_support.h"

#include <QSignalSpy>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

// WinCtl is reached through static calls, so its state would outlast a single test; resetting
// before and after keeps the tests independent of their order.
class WinCtlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WinCtl::reset();
        WinCtl::setChannel(&chan);
    }
    void TearDown() override { WinCtl::reset(); }
    RecordingWinChannel chan;
};

TEST_F(WinCtlTest, FireAndForgetCallsCarryTheirMethodAndArgument)
{
    WinCtl::minimize();
    WinCtl::drag();
    WinCtl::resize(QStringLiteral("tl"));
    WinCtl::focusProcess(321);
    WinCtl::close();
    // An assertion that stops the test, because the next two lines index into the recorded calls.
    ASSERT_EQ(chan.methods(), (QStringList{"minimize", "drag", "resize", "focusProcess", "close"}));
    EXPECT_EQ(chan.calls[2].arg.toString(), QStringLiteral("tl"));
    EXPECT_EQ(chan.calls[3].arg.toLongLong(), 321);
}

TEST_F(WinCtlTest, ToggleMaxFollowsTheAnswer)
{
    std::optional<QVariant> next = QVariant(true);
    // The lambda holds next by reference, so each later assignment to next changes what the
    // following call is answered.
    chan.answer = [&](const QString&, const QVariant&) { return next; };
    QSignalSpy spy(&WinCtl::instance(), &WinCtl::changed);
    WinCtl::toggleMax();
    EXPECT_TRUE(WinCtl::maxed());
    EXPECT_EQ(spy.count(), 1);

    next = QVariant(); // the host answers with nothing: shown as not maximized
    WinCtl::toggleMax();
    EXPECT_FALSE(WinCtl::maxed());

    next = QVariant(true);
    WinCtl::toggleMax();
    next = std::nullopt; // a failed call leaves the flag
    WinCtl::toggleMax();
    EXPECT_TRUE(WinCtl::maxed());
    // All four toggles reached the channel, including the one that failed.
    EXPECT_EQ(chan.methods().count(QStringLiteral("maximize")), 4);
}

TEST_F(WinCtlTest, LoginModeSendsLoginAndClearsMaximized)
{
    chan.answer = [](const QString&, const QVariant&) { return std::optional<QVariant>(true); };
    WinCtl::toggleMax();
    // Without a maximized start, the check after setLogin(true) would pass even if nothing cleared
    // the flag.
    ASSERT_TRUE(WinCtl::maxed());
    WinCtl::setLogin(true);
    EXPECT_TRUE(WinCtl::login());
    EXPECT_FALSE(WinCtl::maxed());
    WinCtl::setLogin(false);
    EXPECT_FALSE(WinCtl::login());
    EXPECT_EQ(chan.methods(), (QStringList{"maximize", "login", "main"}));
}

TEST_F(WinCtlTest, ProcessAliveGivesEmptyWithoutAnAnswer)
{
    // Starts empty, so the first question is asked of a host that gives no answer.
    std::optional<QVariant> next;
    chan.answer = [&](const QString&, const QVariant&) { return next; };
    std::vector<std::optional<bool>> got;
    auto ask = [&] { WinCtl::processAlive(77, [&](std::optional<bool> a) { got.push_back(a); }); };
    ask();
    next = QVariant(false);
    ask();
    next = QVariant(true);
    ask();
    next = QVariant(QStringLiteral("yes")); // not a truth value
    ask();
    // The first empty entry comes from the missing answer, the last from the string "yes", which
    // is not converted to true.
    EXPECT_EQ(got, (std::vector<std::optional<bool>>{std::nullopt, false, true, std::nullopt}));
    EXPECT_EQ(chan.calls[0].arg.toLongLong(), 77);
}

TEST_F(WinCtlTest, NoHostMakesEverythingANoOp)
{
    WinCtl::setChannel(nullptr);
    // Starts as true, so it can only end up empty if the callback really ran.
    std::optional<bool> alive = true;
    WinCtl::processAlive(1, [&](std::optional<bool> a) { alive = a; });
    WinCtl::toggleMax();
    WinCtl::close();
    EXPECT_EQ(alive, std::nullopt);
    EXPECT_FALSE(WinCtl::maxed());
}

// Throws without ever calling the callback, so the empty answer the test expects has to come from
// WinCtl itself.
class ThrowingChannel : public WinChannel {
public:
    void invoke(const QString&, const QVariant&, std::function<void(std::optional<QVariant>)>) override
    {
        throw std::runtime_error("host gone");
    }
};

TEST_F(WinCtlTest, AFailingHostIsSwallowed)
{
    ThrowingChannel bad;
    WinCtl::setChannel(&bad);
    std::optional<bool> alive = true;
    EXPECT_NO_THROW(WinCtl::processAlive(1, [&](std::optional<bool> a) { alive = a; }));
    EXPECT_NO_THROW(WinCtl::minimize());
    EXPECT_EQ(alive, std::nullopt);
}

// ---------------------------------------------------------------- host side

class CountingActivator : public WindowActivator {
public:
    std::vector<qint64> pids;
    QStringList titles;
    std::vector<std::function<void()>> pending; // held until the test ends them
    int cancels = 0;
    // When false, done runs inside the front call; when true, it waits in pending until a test
    // runs it or cancel does.
    bool hold = false;
    void frontProcess(qint64 pid, std::function<void()> done) override
    {
        pids.push_back(pid);
        hold ? pending.push_back(done) : done();
    }
    void frontTitled(const QString& title, std::function<void()> done) override
    {
        titles << title;
        hold ? pending.push_back(done) : done();
    }
    void cancel() override
    {
        ++cancels;
        // The list is moved out and emptied before anything runs, so a callback that starts
        // another activation adds to a fresh list instead of the one being walked.
        auto p = std::move(pending);
        pending.clear();
        for (auto& f : p)
            f();
    }
};

TEST(WindowHost, AnswersProcessAliveAndFocusesThroughTheActivator)
{
    CountingActivator act;
    WindowHost host(nullptr, &act);
    auto call = [&](const QString& m, const QVariant& arg) {
        // The "unset" start tells a callback that was never run from one that was given an empty
        // answer.
        std::optional<QVariant> got = QVariant(QStringLiteral("unset"));
        host.invoke(m, arg, [&](std::optional<QVariant> a) { got = a; });
        return got;
    };
    EXPECT_EQ(call("processAlive", Process::selfPid()), std::optional<QVariant>(true));
    EXPECT_EQ(call("processAlive", 0), std::nullopt);
    EXPECT_EQ(call("processAlive", QStringLiteral("x")), std::nullopt);
    call("focusProcess", 99);
    call("focusProcess", 0);
    // Only 99 arrived: the host does not pass process id 0 on to the activator.
    EXPECT_EQ(act.pids, (std::vector<qint64>{99}));
    // Without a window the window methods have no answer.
    EXPECT_EQ(call("minimize", {}), std::nullopt);
}

TEST(WindowHost, DrivesARealWindow)
{
    QWindow w;
    w.resize(400, 300);
    w.show();
    std::vector<bool> forms;
    WindowHost host(&w, nullptr, [&](bool login) { forms.push_back(login); });
    auto call = [&](const QString& m, const QVariant& arg = {}) {
        std::optional<QVariant> got;
        host.invoke(m, arg, [&](std::optional<QVariant> a) { got = a; });
        return got;
    };
    // The answer to maximize is the state after the toggle: true here, false on the second call.
    auto first = call("maximize");
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->toBool());
    EXPECT_EQ(w.visibility(), QWindow::Maximized);
    auto second = call("maximize");
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->toBool());
    EXPECT_NE(w.visibility(), QWindow::Maximized);
    EXPECT_TRUE(call("resize", QStringLiteral("br")));
    EXPECT_EQ(call("resize", QStringLiteral("middle")), std::nullopt);
    EXPECT_TRUE(call("drag"));
    call("login");
    call("main");
    EXPECT_EQ(forms, (std::vector<bool>{true, false}));
    EXPECT_EQ(call("nonsense"), std::nullopt);
    call("close");
    EXPECT_FALSE(w.isVisible());
}

TEST(WindowHost, FormsFitTheScreenAreaAndAreCentredInIt)
{
    struct Row {
        QSize want, minimum;
        QRect area, expect;
    };
    // Each side is the wanted size cut to the area but never below the minimum, then centred from
    // the area's own corner. For the login form beside a left taskbar, x = 60 + (1220 - 980) / 2 =
    // 180 and y = (800 - 640) / 2 = 80.
    const Row rows[] = {
        // 1280x800 with a 40-pixel taskbar: the main form takes the whole area.
        {WindowHost::kMainForm, {640, 420}, {0, 0, 1280, 760}, {0, 0, 1280, 760}},
        // 1920x1080: full size, centred in the area above the taskbar.
        {WindowHost::kMainForm, {640, 420}, {0, 0, 1920, 1040}, {240, 70, 1440, 900}},
        {WindowHost::kLoginForm, {640, 420}, {0, 0, 1920, 1040}, {470, 200, 980, 640}},
        // A taskbar on the left and a second screen to the left of the first.
        {WindowHost::kLoginForm, {}, {60, 0, 1220, 800}, {180, 80, 980, 640}},
        {WindowHost::kMainForm, {}, {-1920, 0, 1920, 1040}, {-1680, 70, 1440, 900}},
        // A screen smaller than the minimum: the minimum, from the area's corner.
        {WindowHost::kMainForm, {640, 420}, {0, 0, 600, 400}, {0, 0, 640, 420}},
        // No screen: the size alone.
        {WindowHost::kMainForm, {640, 420}, {}, {0, 0, 1440, 900}},
    };
    for (const Row& r : rows)
        EXPECT_EQ(WindowHost::formGeometry(r.want, r.minimum, r.area), r.expect)
            << r.area.x() << "," << r.area.y() << " " << r.area.width() << "x" << r.area.height();
}

TEST(WindowHost, EveryFormChangePlacesTheWindowWithinTheScreenArea)
{
    QWindow w;
    w.setFlags(Qt::Window | Qt::FramelessWindowHint);
    w.setMinimumSize({640, 420});
    w.setGeometry(900, 500, 400, 300);
    w.show();
    QRect area(0, 0, 1280, 760);
    // The area is read through the callback at each form change, so assigning to area below
    // affects the next placement without a new host.
    WindowHost host(&w, nullptr, {}, [&] { return area; });
    host.invoke(QStringLiteral("main"), {}, {});
    EXPECT_EQ(w.geometry(), QRect(0, 0, 1280, 760));
    host.invoke(QStringLiteral("login"), {}, {});
    // Smaller than the area on both sides, so centred: (1280 - 980) / 2 = 150 and (760 - 640) / 2
    // = 60.
    EXPECT_EQ(w.geometry(), QRect(150, 60, 980, 640));
    area = QRect(0, 0, 1920, 1040);
    host.invoke(QStringLiteral("main"), {}, {});
    EXPECT_EQ(w.geometry(), QRect(240, 70, 1440, 900));
    // From a maximized window too.
    w.showMaximized();
    host.invoke(QStringLiteral("login"), {}, {});
    EXPECT_NE(w.visibility(), QWindow::Maximized);
    EXPECT_EQ(w.geometry(), QRect(470, 200, 980, 640));
}

TEST(SerialActivator, OneInFlightAndTheOthersCompleteWithIt)
{
    auto inner = std::make_unique<CountingActivator>();
    // The activator is about to be moved into SerialActivator; this plain pointer stays usable
    // only while s lives.
    CountingActivator* raw = inner.get();
    raw->hold = true;
    SerialActivator s(std::move(inner));
    int done = 0;
    s.frontProcess(1, [&] { ++done; });
    s.frontTitled(QStringLiteral("t"), [&] { ++done; });
    s.frontProcess(2, [&] { ++done; });
    // The second and third requests never reach the inner activator. They are not queued for later
    // either: their callbacks run when the first one ends.
    EXPECT_EQ(raw->pids, (std::vector<qint64>{1}));
    EXPECT_TRUE(raw->titles.isEmpty());
    EXPECT_EQ(done, 0);
    ASSERT_EQ(raw->pending.size(), 1u);
    // Copied out because it is called twice, the second time after the activation is already over.
    auto end = raw->pending[0];
    raw->pending.clear();
    end();
    EXPECT_EQ(done, 3);
    EXPECT_FALSE(s.busy());
    end(); // a late second report changes nothing
    EXPECT_EQ(done, 3);
}

TEST(SerialActivator, AHungActivationIsCancelledAfterTheLimit)
{
    auto inner = std::make_unique<CountingActivator>();
    CountingActivator* raw = inner.get();
    raw->hold = true;
    SerialActivator s(std::move(inner), 50);
    bool done = false;
    s.frontTitled(QStringLiteral("云帆观澜"), [&] { done = true; });
    // The wait is far longer than the activator's limit of 50, so a slow machine does not fail the
    // test; it returns through the condition once done is set.
    EXPECT_TRUE(testsupport::waitFor([&] { return done; }, 15000));
    EXPECT_EQ(raw->cancels, 1);
    // The next activation starts normally.
    raw->hold = false;
    bool again = false;
    s.frontProcess(5, [&] { again = true; });
    // Checked without waiting: with hold off the inner activator completes inside the call, so
    // this shows the cancelled activation no longer blocks.
    EXPECT_TRUE(again);
}

TEST(Activator, OffscreenDoesNothingAndCompletes)
{
    auto a = WindowActivator::forPlatform(QStringLiteral("offscreen"));
    bool done = false;
    a->frontTitled(QStringLiteral("云帆观澜"), [&] { done = true; });
    EXPECT_TRUE(done);
}

// Reverses the encoding: base64 to bytes, then each pair of bytes to one UTF-16 unit, low byte
// first. "eAA=" gives 0x78 0x00, which is "x". An odd last byte would be dropped.
QString decodeCommand(const QByteArray& b64)
{
    const QByteArray bytes = QByteArray::fromBase64(b64);
    QString out;
    // The quint8 casts matter: a plain char may be signed, and a byte from 0x80 up would then
    // spread its sign over the other half of the unit.
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        out.append(QChar(char16_t(quint8(bytes[i]) | (quint8(bytes[i + 1]) << 8))));
    return out;
}

TEST(PowerShell, EncodedCommandDecodesBackToTheScript)
{
    for (const QString& script :
         {PowerShell::frontTitledScript(QStringLiteral("云帆观澜")), PowerShell::frontProcessScript(4321), QString()}) {
        EXPECT_EQ(decodeCommand(PowerShell::encodeCommand(script)), script);
    }
    EXPECT_EQ(PowerShell::frontTitledScript(QStringLiteral("云帆观澜")),
              QStringLiteral("(New-Object -ComObject WScript.Shell).AppActivate('云帆观澜')"));
    EXPECT_TRUE(PowerShell::frontProcessScript(4321).contains(
        QStringLiteral("Get-Process -Id 4321 -ErrorAction SilentlyContinue")));
    // A quote in a title cannot end the script's string.
    EXPECT_EQ(PowerShell::frontTitledScript(QStringLiteral("a'b")),
              QStringLiteral("(New-Object -ComObject WScript.Shell).AppActivate('a''b')"));
    const QStringList args = PowerShell::arguments(QStringLiteral("x"));
    // The encoded script has to follow -EncodedCommand directly, as PowerShell takes the next
    // argument as its value.
    EXPECT_EQ(args.mid(0, 4), (QStringList{"-NoProfile", "-WindowStyle", "Hidden", "-EncodedCommand"}));
    EXPECT_EQ(args[4], QStringLiteral("eAA="));
}

} // namespace
