#pragma once

#include <QAbstractScrollArea>
#include <QColor>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "analysis/log_level.h"

class QTextLayout;

namespace kavrelo {

class LineSource;
class LogLines;
class LogScrollBar;

// The traffic log view: paints the lines of a LogLines store as "[{timestamp}] {message}",
// word-wrapped, each in its level's tag colour (looked up at paint time, so a colour change
// recolours every line). Like a terminal's scrollback it lays out only the lines it shows;
// its vertical scroll bar counts whole lines. Read-only. A left click selects a line, Ctrl+C
// copies it.
//
// A line its source cannot give at the moment (released from memory, its read from the store
// failed) shows as a placeholder row and is asked for again a moment later.
//
// Threading: GUI thread only; the source must outlive the view and change only by appends
// followed by lines_appended().
class LogView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit LogView(const LogLines& lines, QWidget* parent = nullptr);
  explicit LogView(const LineSource& source, QWidget* parent = nullptr);
  ~LogView() override;

  // After lines were appended to the store: updates the scroll range and shows the end, also
  // when the user had scrolled up.
  void lines_appended();

  // Text colour of a level's lines; a level without one uses the default text colour.
  void set_tag_color(LogLevel level, const QColor& color);
  void clear_tag_color(LogLevel level);
  // Background and default text colour (written to the palette).
  void set_colors(const QColor& background, const QColor& default_text);

  // The colour line i is painted in.
  QColor line_color(std::size_t i) const;
  // The whole line (however many rows it wraps to) nearest to a viewport position, or nothing
  // when the view is empty.
  std::optional<std::size_t> line_at(QPoint viewport_pos) const;
  // "[{timestamp}] {message}" of line i, without newline.
  QString line_text(std::size_t i) const;
  // The texts of the screen rows line i wraps to at the current width.
  QStringList wrapped_rows(std::size_t i) const;
  // The lines on screen, first to last, and whether the view is anchored at the end.
  std::vector<std::size_t> visible_lines() const;
  bool at_end() const noexcept { return at_end_; }

 Q_SIGNALS:
  // A press of the right mouse button, with the position in the viewport and on the screen.
  void contextMenuRequested(QPoint viewport_pos, QPoint global_pos);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  struct Layouts;
  LogView(std::unique_ptr<LineSource> owned, QWidget* parent);
  struct Placed {
    std::size_t line;
    int top;
    int height;
  };

  // The wrapped layout of line i for the current width (cached).
  QTextLayout& layout_of(std::size_t i) const;
  int text_width() const;
  // Lines on screen with their vertical positions: anchored at the end, or from top_line_.
  std::vector<Placed> placed_lines(bool anchored_at_end) const;
  // The first line and row offset that put the last line at the bottom.
  void bottom_anchor(std::size_t& line, int& row_offset_px) const;
  void update_range();
  void scroll_pixels(int dy);
  void set_scroll_value();
  void trim_cache() const;
  void invalidate_layouts();

  // Placeholders were painted: their layouts go and the view asks again shortly.
  void retry_placeholders() const;

  LogScrollBar* scroll_bar_ = nullptr;  // owned by the scroll area
  std::unique_ptr<LineSource> owned_source_;  // for a plain LogLines
  const LineSource& lines_;
  mutable bool retry_pending_ = false;
  std::array<std::optional<QColor>, kLogLevelCount> tag_colors_{};
  std::unique_ptr<Layouts> layouts_;
  std::size_t top_line_ = 0;   // first line shown when not at the end
  int top_offset_px_ = 0;      // pixels of top_line_ scrolled above the viewport
  bool at_end_ = true;         // anchored to the end: the last line at the bottom
  bool setting_scroll_ = false;
  int wheel_remainder_ = 0;    // wheel angle x lines x row height not yet scrolled, /120 = px
  std::optional<std::size_t> selected_;
};

}  // namespace kavrelo
