/*
 * Shows a centred waiting text under a title bar until setContent() swaps in the real page, and
 * signals firstFrame once after the first paint. Both pages share one stacked layout, and a null
 * content_ is what marks the window as still waiting.
 */
#include "radar/ui/radar_window_view.h"

#include "core/ui/chrome.h"
#include "core/ui/theme.h"
#include "core/ui/widgets.h"

#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

RadarWindowView::RadarWindowView(const QString& title, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("radar-window"));
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    auto* waitingPage = new QWidget(this);
    auto* col = new QVBoxLayout(waitingPage);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    col->addWidget(new WinAppBar(title, nullptr, waitingPage));
    auto* text = new PlainLabel(
        QString::fromUtf8(kWaitingText), uiFont(14), [] { return Pal::text2(); }, waitingPage);
    text->setObjectName(QStringLiteral("waiting"));
    text->setAlignment(Qt::AlignCenter);
    // The text takes the room below the title bar, centred in it.
    text->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    col->addWidget(text, 1);
    stack_->addWidget(waitingPage);
}

void RadarWindowView::setContent(QWidget* content)
{
    // Without the second test, passing the current content again would delete the very widget
    // being shown.
    if (!content || content == content_)
        return;
    if (content_) {
        stack_->removeWidget(content_);
        // removeWidget() only takes it out of the layout; deletion waits for the event loop.
        content_->deleteLater();
    }
    content_ = content;
    stack_->addWidget(content);
    stack_->setCurrentWidget(content);
}

void RadarWindowView::paintEvent(QPaintEvent*)
{
    if (painted_)
        return;
    // Set before queuing, so later paints send no second signal.
    painted_ = true;
    // After this paint has reached the window.
    QTimer::singleShot(0, this, &RadarWindowView::firstFrame);
}
