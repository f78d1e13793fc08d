#pragma once
#include <QString>
#include <QWidget>

class QStackedLayout;

// The home of a radar window: the title bar with "正在连接主窗口…" until the window is ready, then
// the window's content (the radar view, or the simulator page of the strategy radar).
class RadarWindowView : public QWidget {
    Q_OBJECT
public:
    explicit RadarWindowView(const QString& title, QWidget* parent = nullptr);

    // Takes the content over and shows it in place of the waiting page.
    void setContent(QWidget* content);
    QWidget* content() const { return content_; }
    bool waiting() const { return content_ == nullptr; }

    static constexpr const char* kWaitingText = "正在连接主窗口…";

signals:
    // Once, after the first paint of the window.
    void firstFrame();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QStackedLayout* stack_;
    QWidget* content_ = nullptr;
    bool painted_ = false;
};
