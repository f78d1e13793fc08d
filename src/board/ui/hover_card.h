#pragma once
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <functional>

class Store;
class QVBoxLayout;

// A card shown beside a view 120 ms after the pointer rests on it, removed when the pointer
// leaves. The card ignores the pointer, so it never takes hover or clicks from what is beneath.
class HoverCard : public QObject {
    Q_OBJECT
public:
    using Builder = std::function<QWidget*()>;

    HoverCard(QWidget* window, int width, Builder builder, QObject* parent = nullptr);
    ~HoverCard() override;

    // The pointer entered a child whose rectangle, in the window's coordinates, is child.
    void enter(const QRect& child);
    void leave();
    // Wraps a real widget: its enter and leave events open and close the card.
    void attach(QWidget* child);

    bool isOpen() const { return frame_ != nullptr; }
    bool waiting() const { return want_ && !frame_; }
    QWidget* card() const { return frame_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void show();
    void fit();

    QPointer<QWidget> window_;
    int width_;
    Builder builder_;
    QPointer<QWidget> frame_;
    QPointer<QWidget> content_;
    QPointer<QWidget> attached_;
    bool want_ = false;
    QRect child_;
    QSize area_; // the window's size at opening
    int limit_ = 0;
};

// The content of a live match's hover card: score, timeline and technical statistics, rebuilt
// on every store notification.
class MatchCard : public QWidget {
    Q_OBJECT
public:
    MatchCard(Store* store, QString id, QString home, QString away, QWidget* parent = nullptr);

    // Rebuilds from the store now (the store's notification does it too).
    void rebuildContent();

private:
    QPointer<Store> store_;
    QString id_, home_, away_;
    QVBoxLayout* layout_;
};
