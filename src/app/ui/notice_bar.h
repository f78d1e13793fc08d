#pragma once
#include "core/json.h"
#include "core/ui/widgets.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

class Prefs;
class QTimer;
class QVariantAnimation;
class Session;

// One notice as the server sends it.
struct Notice {
    qint64 id = 0;
    QString text;
    qint64 at = 0; // seconds since the epoch; 0 when not given
};

namespace Notices {
// The notices of an "/api/notices" answer; none when the answer is to be ignored as a whole
// ("items" not a list, or an item without a numeric "id").
std::optional<QList<Notice>> parse(const Json& answer);
// The ticker line: the first three texts, white space runs as one blank, joined by "　　◆　　".
QString line(const QList<Notice>& items);
// Local "yyyy-MM-dd HH:mm" of a time in seconds (the year as it is, the rest two digits).
QString stamp(qint64 seconds);
inline constexpr const char* kSeenKey = "notice_seen";
} // namespace Notices

// The notices ticker of the main window's title bar: fetches at its first showing and every
// 60 s, shows the first three notices on one line (scrolling when too long), marks unread ones
// with a red dot, and opens all notices in a dialog on a click.
class NoticeBar : public QWidget {
    Q_OBJECT
public:
    NoticeBar(Session* session, Prefs* prefs, QWidget* parent = nullptr);
    ~NoticeBar() override;

    const QList<Notice>& items() const { return items_; }
    qint64 seen() const { return seen_; }
    bool unread() const;
    QString line() const { return Notices::line(items_); }
    bool scrolling() const;
    int cycleMs() const;
    double textWidth() const { return textW_; }
    // The rectangle the line is drawn in.
    QRect lineArea() const;
    // The red dot's rectangle (when unread).
    QRectF dotRect() const;

    // Fetch now (the timer does it every 60 s).
    void fetch();
    // What a click does: mark everything read and show the dialog.
    void open();
    // Stops fetching for good (the page is going and its session with it).
    void stop();
    // Measures the line for an available width (done at each layout; tests may call it).
    void measure(int available);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    static constexpr int kPeriodMs = 60000;
    static constexpr int kGap = 80;

signals:
    void dialogOpened(ModalOverlay* overlay);
    void itemsChanged();

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void showEvent(QShowEvent*) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    void setItems(QList<Notice> items);
    void fitSize();

    Session* session_;
    Prefs* prefs_;
    QList<Notice> items_;
    qint64 seen_ = 0;
    QTimer* timer_;
    QVariantAnimation* anim_;
    double textW_ = 0;
    int fitW_ = 0;
    QString fitText_;
    bool started_ = false;
};

// All notices with their times; the texts are selectable.
class NoticeDialog : public DialogCard {
    Q_OBJECT
public:
    explicit NoticeDialog(const QList<Notice>& items, QWidget* parent = nullptr);
    QStringList texts() const;

signals:
    void closeRequested();
};
