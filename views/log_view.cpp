/*
 * Shows a long line store by laying out and painting the lines near the viewport. The position is
 * either the end (at_end_) or a line plus a pixel offset into it (top_line_, top_offset_px_).
 * Appends, resizes, font changes and keys alter that state and then go through set_scroll_value,
 * which measures the end, may snap to it and writes the result to the scroll bar; the user's moves
 * of the bar come back through scrollContentsBy. Painting and hit tests both take their geometry
 * from placed_lines, which gets its heights from the layout cache.
 */
#include "views/log_view.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>
#include <QTimer>
#include <QWheelEvent>
#include <QtMath>

#include <algorithm>
#include <unordered_map>

#include "eventlog/line_source.h"
#include "eventlog/log_lines.h"
#include "views/log_scroll_bar.h"

namespace kavrelo {

namespace {
// Kept free on both sides of the text, so text_width takes it off twice.
constexpr int kMarginX = 6;
// Enough layouts for several screens; beyond it the cache is rebuilt from what is shown.
constexpr std::size_t kMaxCachedLayouts = 512;
constexpr int kPlaceholderRetryMs = 150;

// A line not at hand: the view asks for it again shortly.
const QString kPlaceholderText = QStringLiteral("[…] …");

QString display_text(const LineView& line) {
  QString text;
  // UTF-8 text never has fewer bytes than UTF-16 units, so the two byte counts plus the three
  // characters of "[" and "] " are enough room.
  text.reserve(static_cast<qsizetype>(line.timestamp.size() + line.message.size() + 3));
  text += QLatin1Char('[');
  text += QString::fromUtf8(line.timestamp.data(), static_cast<qsizetype>(line.timestamp.size()));
  text += QLatin1String("] ");
  text += QString::fromUtf8(line.message.data(), static_cast<qsizetype>(line.message.size()));
  return text;
}
QString display_text(const std::optional<LineView>& line) {
  return line ? display_text(*line) : kPlaceholderText;
}
}  // namespace

// Wrapped layouts by line index, all made for one width. The width -1 matches no real one, as
// text_width is at least 16, so the next layout_of starts afresh.
struct LogView::Layouts {
  struct Entry {
    bool placeholder = false;
    std::unique_ptr<QTextLayout> layout;
    int height = 0;
  };
  int width = -1;
  std::unordered_map<std::size_t, Entry> cache;
};

LogView::LogView(const LogLines& lines, QWidget* parent)
    : LogView(std::make_unique<LogLinesSource>(lines), parent) {}

LogView::LogView(std::unique_ptr<LineSource> owned, QWidget* parent)
    : LogView(*owned, parent) {
  // Only the pointer moves, not the source, so the reference lines_ bound by the delegated
  // constructor stays valid.
  owned_source_ = std::move(owned);
}

LogView::LogView(const LineSource& source, QWidget* parent)
    : QAbstractScrollArea(parent), lines_(source), layouts_(std::make_unique<Layouts>()) {
  scroll_bar_ = new LogScrollBar(Qt::Vertical, this);
  scroll_bar_->setSingleStep(1);
  setVerticalScrollBar(scroll_bar_);
  // Always shown: a bar that comes and goes would change the width and re-wrap every line.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setCursor(Qt::IBeamCursor);
  // Comes last: it lays out lines and writes to the scroll bar, so both must exist.
  update_range();
}

// Defined here because Layouts and LineSource are incomplete types in the header.
LogView::~LogView() = default;

// The floor of 16 pixels keeps the wrap width positive in a very narrow view.
int LogView::text_width() const { return std::max(16, viewport()->width() - 2 * kMarginX); }

void LogView::invalidate_layouts() {
  layouts_->cache.clear();
  layouts_->width = -1;
}

// Called before a pass over the lines and not from layout_of, since clearing there would destroy
// layouts whose references callers still hold. A single pass may therefore exceed the limit.
void LogView::trim_cache() const {
  if (layouts_->cache.size() > kMaxCachedLayouts) layouts_->cache.clear();
}

// The reference holds until the cache is cleared or this entry is erased; adding other lines does
// not move the layout, which sits behind a pointer.
QTextLayout& LogView::layout_of(std::size_t i) const {
  const int width = text_width();
  if (layouts_->width != width) {
    layouts_->cache.clear();
    layouts_->width = width;
  }
  auto found = layouts_->cache.find(i);
  if (found != layouts_->cache.end()) return *found->second.layout;

  const std::optional<LineView> line = lines_.line(i);
  QString text = display_text(line);
  // A newline inside a message breaks the row but stays part of the same line.
  text.replace(QLatin1Char('\n'), QChar::LineSeparator);
  auto layout = std::make_unique<QTextLayout>(text, font());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout->setTextOption(option);
  layout->setCacheEnabled(true);
  qreal y = 0;
  layout->beginLayout();
  for (QTextLine row = layout->createLine(); row.isValid(); row = layout->createLine()) {
    // The width decides how much text the row takes, so it is set before the row's height is read.
    row.setLineWidth(width);
    row.setPosition(QPointF(0, y));
    y += row.height();
  }
  layout->endLayout();
  // Rounded up so that neighbouring lines do not overlap, and at least 1 so that loops adding up
  // heights always advance.
  const int height = std::max(1, qCeil(y));
  auto& entry = layouts_->cache[i];
  entry.layout = std::move(layout);
  entry.height = height;
  entry.placeholder = !line;
  // This only starts a timer, so the entry returned below is still there.
  if (!line) retry_placeholders();
  return *entry.layout;
}

// However many placeholders one paint meets, a single timer runs. When it fires, just their
// entries are dropped and the repaint asks the source again; a line still missing starts the next
// round.
void LogView::retry_placeholders() const {
  if (retry_pending_) return;
  retry_pending_ = true;
  QTimer::singleShot(kPlaceholderRetryMs, this, [this] {
    retry_pending_ = false;
    std::erase_if(layouts_->cache, [](const auto& entry) { return entry.second.placeholder; });
    viewport()->update();
  });
}

// At the end, lines are stacked upwards from the bottom edge. With a 100 pixel view and four lines
// of 30, the tops are 70, 40, 10 and -20, so the first is cut by 20 pixels. With three such lines
// the topmost would sit at 10, so they are placed again from the top at 0, 30 and 60.
std::vector<LogView::Placed> LogView::placed_lines(bool anchored_at_end) const {
  std::vector<Placed> placed;
  const std::size_t count = lines_.size();
  if (count == 0) return placed;
  const int view_height = viewport()->height();
  auto height_of = [this](std::size_t i) {
    layout_of(i);
    return layouts_->cache[i].height;
  };

  bool from_top = !anchored_at_end;
  if (anchored_at_end) {
    int y = view_height;
    // The decrement inside the test gives the body count - 1 down to 0 without the unsigned index
    // wrapping.
    for (std::size_t i = count; i-- > 0;) {
      const int h = height_of(i);
      y -= h;
      placed.push_back(Placed{i, y, h});
      if (y <= 0) break;
    }
    std::reverse(placed.begin(), placed.end());
    if (placed.front().line == 0 && placed.front().top > 0) {
      // Everything fits: the lines start at the top, like an editor.
      placed.clear();
      from_top = true;
    }
  }
  if (from_top) {
    // The top line is clamped to the last line, and its offset puts its start above the viewport.
    const std::size_t first = anchored_at_end ? 0 : std::min(top_line_, count - 1);
    int y = anchored_at_end ? 0 : -top_offset_px_;
    for (std::size_t i = first; i < count && y < view_height; ++i) {
      const int h = height_of(i);
      placed.push_back(Placed{i, y, h});
      y += h;
    }
  }
  return placed;
}

void LogView::bottom_anchor(std::size_t& line, int& row_offset_px) const {
  line = 0;
  row_offset_px = 0;
  if (lines_.size() == 0) return;
  const std::vector<Placed> placed = placed_lines(true);
  if (placed.empty()) return;
  line = placed.front().line;
  // A negative top is the hidden part of the first line: a top of -20 gives an offset of 20. When
  // everything fits, the offset is 0.
  row_offset_px = std::max(0, -placed.front().top);
}

void LogView::set_scroll_value() {
  std::size_t anchor_line = 0;
  int anchor_offset = 0;
  bottom_anchor(anchor_line, anchor_offset);
  // The bar counts lines; its maximum is the end. When the end shows only part of its first
  // line, one more step leads from that line's start to the end.
  const std::size_t maximum = anchor_line + (anchor_offset > 0 ? 1 : 0);
  if (!at_end_ && (top_line_ > anchor_line ||
                   (top_line_ == anchor_line && top_offset_px_ >= anchor_offset))) {
    at_end_ = true;
  }
  // Setting the bar calls scrollContentsBy, which would reset top_offset_px_ to 0 and lose the
  // pixel position; the flag makes it return at once.
  setting_scroll_ = true;
  const int clamped_max = static_cast<int>(std::min<std::size_t>(maximum, INT32_MAX));
  // The page step is one line less than is shown, so a page keeps a line of context.
  scroll_bar_->set_state(0, clamped_max,
                         std::max<int>(1, static_cast<int>(placed_lines(at_end_).size()) - 1),
                         at_end_ ? clamped_max
                                 : static_cast<int>(std::min<std::size_t>(top_line_, INT32_MAX)));
  setting_scroll_ = false;
}

// Trimming comes first, because measuring the end fills the cache again.
void LogView::update_range() {
  trim_cache();
  set_scroll_value();
  viewport()->update();
}

void LogView::lines_appended() {
  at_end_ = true;
  update_range();
}

// The deltas are ignored because the bar counts lines, not pixels; the position is read from its
// value. If everything fits, value and maximum are both 0, which counts as the end.
void LogView::scrollContentsBy(int, int) {
  if (setting_scroll_) return;
  const QScrollBar* bar = verticalScrollBar();
  if (bar->value() >= bar->maximum()) {
    at_end_ = true;
  } else {
    at_end_ = false;
    top_line_ = static_cast<std::size_t>(std::max(0, bar->value()));
    top_offset_px_ = 0;
  }
  viewport()->update();
}

void LogView::scroll_pixels(int dy) {
  if (lines_.size() == 0 || dy == 0) return;
  trim_cache();
  std::size_t line = top_line_;
  int offset = top_offset_px_;
  if (at_end_) {
    bottom_anchor(line, offset);
  }
  auto height_of = [this](std::size_t i) {
    layout_of(i);
    return layouts_->cache[i].height;
  };
  offset += dy;
  while (offset < 0 && line > 0) {
    --line;
    offset += height_of(line);
  }
  offset = std::max(offset, 0);
  while (line + 1 < lines_.size() && offset >= height_of(line)) {
    offset -= height_of(line);
    ++line;
  }
  // Must be false before set_scroll_value, which otherwise keeps the end and ignores the new
  // position.
  at_end_ = false;
  top_line_ = line;
  top_offset_px_ = offset;
  set_scroll_value();  // back to the end when scrolled past it
  viewport()->update();
}

// Layouts hold no colours, so a repaint is enough and the cache stays.
void LogView::set_tag_color(LogLevel level, const QColor& color) {
  tag_colors_[static_cast<std::size_t>(level)] = color;
  viewport()->update();
}

void LogView::clear_tag_color(LogLevel level) {
  tag_colors_[static_cast<std::size_t>(level)].reset();
  viewport()->update();
}

void LogView::set_colors(const QColor& background, const QColor& default_text) {
  QPalette pal = palette();
  pal.setColor(QPalette::Base, background);
  pal.setColor(QPalette::Text, default_text);
  setPalette(pal);
  viewport()->update();
}

QColor LogView::line_color(std::size_t i) const {
  const std::optional<LineView> line = lines_.line(i);
  if (!line) return palette().color(QPalette::PlaceholderText);
  if (line->level) {
    if (const auto& tag = tag_colors_[static_cast<std::size_t>(*line->level)]) return *tag;
  }
  return palette().color(QPalette::Text);
}

// The lines come top to bottom, so the first one whose lower edge lies below the position is the
// hit.
std::optional<std::size_t> LogView::line_at(QPoint viewport_pos) const {
  const std::vector<Placed> placed = placed_lines(at_end_);
  if (placed.empty()) return std::nullopt;
  for (const Placed& p : placed) {
    if (viewport_pos.y() < p.top + p.height) return p.line;
  }
  return placed.back().line;  // below the text: the last line is the nearest
}

QString LogView::line_text(std::size_t i) const { return display_text(lines_.line(i)); }

QStringList LogView::wrapped_rows(std::size_t i) const {
  const QString text = line_text(i);
  const QTextLayout& layout = layout_of(i);
  QStringList rows;
  for (int r = 0; r < layout.lineCount(); ++r) {
    const QTextLine row = layout.lineAt(r);
    // layout_of swaps each newline for one separator character, so the row's offsets also fit the
    // unchanged text.
    rows << text.mid(row.textStart(), row.textLength());
  }
  return rows;
}

std::vector<std::size_t> LogView::visible_lines() const {
  std::vector<std::size_t> shown;
  for (const Placed& p : placed_lines(at_end_)) shown.push_back(p.line);
  return shown;
}

void LogView::paintEvent(QPaintEvent*) {
  trim_cache();
  QPainter painter(viewport());
  const QPalette& pal = palette();
  painter.fillRect(viewport()->rect(), pal.color(QPalette::Base));
  for (const Placed& p : placed_lines(at_end_)) {
    // An empty selection equals no line, so nothing is highlighted then.
    if (selected_ == p.line) {
      painter.fillRect(QRect(0, p.top, viewport()->width(), p.height),
                       pal.color(QPalette::Highlight));
    }
    painter.setPen(line_color(p.line));
    layout_of(p.line).draw(&painter, QPointF(kMarginX, p.top));
  }
}

void LogView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  update_range();  // a new width re-wraps (layout_of notices it)
}

void LogView::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    // layout_of notices a new width but not a new font, so the old layouts must be dropped here.
    invalidate_layouts();
    update_range();
  } else if (event->type() == QEvent::PaletteChange) {
    viewport()->update();
  }
}

void LogView::mousePressEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  if (event->button() == Qt::RightButton) {
    Q_EMIT contextMenuRequested(pos, event->globalPosition().toPoint());
    event->accept();
    return;
  }
  if (event->button() == Qt::LeftButton) {
    // A click in an empty view yields nothing and so clears the selection.
    selected_ = line_at(pos);
    viewport()->update();
    event->accept();
    return;
  }
  QAbstractScrollArea::mousePressEvent(event);
}

void LogView::contextMenuEvent(QContextMenuEvent* event) {
  // The right-button press already asked for the menu.
  event->accept();
}

void LogView::wheelEvent(QWheelEvent* event) {
  const QPoint pixels = event->pixelDelta();
  if (!pixels.isNull()) {
    // Wheel deltas are positive when turned away from the user, which means towards earlier lines,
    // hence the sign.
    scroll_pixels(-pixels.y());
  } else {
    // A notch is 120 eighths of a degree; smooth wheels and touchpads send parts of one (15,
    // 30). Scroll in proportion and keep the pixel remainder for the next event, so that
    // eight events of 15 move as far as one notch. A turn of direction drops the remainder.
    const int angle = event->angleDelta().y();
    if ((angle > 0 && wheel_remainder_ < 0) || (angle < 0 && wheel_remainder_ > 0)) {
      wheel_remainder_ = 0;
    }
    // With 3 lines a notch and rows of 17 pixels, an angle of 15 adds 765: 6 pixels now, 45 kept.
    // Eight such events add 6120, the same 51 pixels as one notch.
    wheel_remainder_ += angle * QApplication::wheelScrollLines() * fontMetrics().lineSpacing();
    const int pixels = wheel_remainder_ / 120;
    wheel_remainder_ -= pixels * 120;
    scroll_pixels(-pixels);
  }
  event->accept();
}

void LogView::keyPressEvent(QKeyEvent* event) {
  const int row = fontMetrics().lineSpacing();
  // One row less than the view, so a row stays visible across the jump, but never less than a row.
  const int page = std::max(row, viewport()->height() - row);
  if (event->matches(QKeySequence::Copy)) {
    if (selected_ && *selected_ < lines_.size()) {
      QApplication::clipboard()->setText(line_text(*selected_));
    }
  } else if (event->key() == Qt::Key_Up) {
    scroll_pixels(-row);
  } else if (event->key() == Qt::Key_Down) {
    scroll_pixels(row);
  } else if (event->key() == Qt::Key_PageUp) {
    scroll_pixels(-page);
  } else if (event->key() == Qt::Key_PageDown) {
    scroll_pixels(page);
  } else if (event->key() == Qt::Key_Home) {
    at_end_ = false;
    top_line_ = 0;
    top_offset_px_ = 0;
    update_range();
  } else if (event->key() == Qt::Key_End) {
    lines_appended();
  } else {
    // Left to the base class, and not accepted here, so that it decides about the event.
    QAbstractScrollArea::keyPressEvent(event);
    return;
  }
  event->accept();
}

}  // namespace kavrelo
