#pragma once
#include <QAbstractScrollArea>
#include <QColor>
#include <QHash>
#include <QStaticText>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

class QTimer;

// One cell of a radar table: its text, weight, colour (invalid: the theme's text colour) and an
// optional action for a double click anywhere in its box.
struct RadarCell {
    RadarCell() = default;
    RadarCell(QString t, bool b = false, QColor c = {}, std::function<void()> d = {})
        : text(std::move(t)), bold(b), color(c), onDouble(std::move(d))
    {}
    QString text;
    bool bold = false;
    QColor color;
    std::function<void()> onDouble;
};
using RadarRow = std::vector<RadarCell>;

// The hit table of the radar windows: a painted header over rows of fixed height, both scrolling
// sideways together with the bar always shown; only the rows in view are built and painted. In
// resizable tables each column has a grip at its right edge; the user's widths are kept per radar
// type in a small layout file.
class RadarColumnTable : public QAbstractScrollArea {
    Q_OBJECT
public:
    using RowBuilder = std::function<RadarRow(int row, const std::vector<double>& widths)>;

    static constexpr int kRowH = 28;
    static constexpr int kHeaderH = 32;
    static constexpr int kMargin = 8;
    static constexpr int kGripW = 10;
    static constexpr double kMinW = 44;
    static constexpr double kMaxW = 1200;
    static constexpr qint64 kMaxFileBytes = 65536;

    RadarColumnTable(const QString& id, bool resizable, QWidget* parent = nullptr);

    // New content for the next paint. The width overrides, both scroll positions and the selected
    // row stay as they are.
    void setContent(QStringList headers, std::vector<double> widths, int rowCount, RowBuilder rowBuilder,
                    std::function<void(int row)> onTap);

    QString id() const { return id_; }
    bool resizable() const { return resizable_; }
    int rowCount() const { return rowCount_; }
    const QStringList& headers() const { return headers_; }
    // Defaults with the overrides, each held to 44..1200; computed once per content or resize.
    const std::vector<double>& effectiveWidths() const { return eff_; }
    // The table's full width: both margins and every column.
    double fullWidth() const;
    QString columnId(int column) const;
    const QMap<QString, double>& overrides() const { return overrides_; }
    std::optional<int> selectedRow() const { return selected_; }
    // A tap waits out the double-click interval: a second click makes it a double click, which
    // runs the cell's action instead (so nothing else comes up under the pointer before it).
    bool tapPending() const;
    // Rows built by the last paint (tests and benchmarks).
    int builtRows() const { return built_; }

    // The layout file of a table of that id, "" when it has none.
    static QString layoutFileFor(const QString& id, bool resizable);
    QString layoutFile() const { return layoutFileFor(id_, resizable_); }
    // Reads the file into the overrides (the table does this once, when first shown).
    void load();
    // Writes the overrides; false (and the snack bar, while shown) when that failed.
    bool save();

    // Geometry in viewport coordinates at the current scroll positions.
    QRect headerRect(int column) const;
    QRect gripRect(int column) const;
    QRect cellRect(int row, int column) const;
    // The column whose grip is under the point, or -1.
    int gripAt(const QPoint& p) const;
    // The row under the point, or -1.
    int rowAt(const QPoint& p) const;

    static constexpr const char* kGripTip = "左右拖动调整列宽；双击恢复默认";
    static constexpr const char* kEmptyText = "暂无记录";
    static constexpr const char* kSaveFailed = "列宽已调整，但暂时无法保存到本机";

signals:
    void saveFailed();

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void showEvent(QShowEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    bool viewportEvent(QEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void recompute();
    void syncBars();
    int columnLeft(int column) const; // in content coordinates
    int contentWidth() const;
    void endDrag();
    void runPendingTap();

    QString id_;
    bool resizable_;
    QStringList headers_;
    std::vector<double> defaults_;
    std::vector<double> eff_;
    int rowCount_ = 0;
    RowBuilder rowBuilder_;
    std::function<void(int)> onTap_;
    QMap<QString, double> overrides_;
    bool loaded_ = false;

    int dragColumn_ = -1;
    std::optional<double> dragStartX_;
    std::optional<double> dragStartWidth_;
    int pressedRow_ = -1;
    std::optional<int> selected_;
    QTimer* tapTimer_;
    std::function<void()> pendingTap_;
    int built_ = 0;
    QHash<QString, QStaticText> textCache_; // laid-out texts by text, width and weight
};
