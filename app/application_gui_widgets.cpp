// The widgets of the main window: the sidebar, the tab view with its tabs, the usage guide and
// the settings view, built once by _setup_gui in this order.

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVBoxLayout>

#include <ctime>

#include "app/application_gui.h"
#include "app/defence_panel.h"
#include "app/fonts.h"
#include "app/guide_content.h"
#include "app/option_menu.h"
#include "app/rounded_panel.h"
#include "app/stacking.h"
#include "app/themes.h"
#include "eventlog/database_manager.h"
#include "eventlog/event_log.h"
#include "eventlog/local_time.h"
#include "views/graph_view.h"
#include "views/log_view.h"
#include "views/stats_view.h"

namespace kavrelo {

namespace {

const QColor kIndicatorColor("#64FFDA");
const QColor kStatusStartColor("#F1FA8C");  // replaced by the theme at once

// Constructing the layout on the widget installs it there, so Qt owns it and whatever is added to
// it becomes a child of that widget. A widget holds one layout, so call this once per widget.
// Margins and spacing are set outright because the style's defaults would otherwise add gaps of
// their own.
QVBoxLayout* column_of(QWidget* widget, int margin = 0) {
  auto* column = new QVBoxLayout(widget);
  column->setContentsMargins(margin, margin, margin, margin);
  column->setSpacing(0);
  return column;
}

// A frame without a background of its own.
QWidget* transparent_frame(const char* name) {
  // Made without a parent: the layout or stacked widget that later takes it becomes its parent and
  // with that its owner.
  auto* frame = new QWidget;
  frame->setObjectName(QString::fromLatin1(name));
  return frame;
}

// Filling the background makes the frame paint its palette's window colour, so a change of palette
// is enough to recolour it.
QFrame* panel_frame(const char* name) {
  auto* frame = new QFrame;
  frame->setObjectName(QString::fromLatin1(name));
  frame->setAutoFillBackground(true);
  return frame;
}

// A label in its own text colour; without a font it keeps the toolkit's default.
QLabel* colored_label(const QString& text, const QColor& color, const QFont* font = nullptr) {
  auto* label = new QLabel(text);
  if (font != nullptr) label->setFont(*font);
  // Starts from an empty palette, not the label's current one: only the text role is set, so the
  // other roles still come from the parent and follow it when it changes.
  QPalette palette;
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
  return label;
}

// A scrollable frame that shows its parent's background.
QScrollArea* scrollable_frame(QWidget* content) {
  auto* area = new QScrollArea;
  area->setFrameShape(QFrame::NoFrame);
  // The content follows the viewport's width instead of keeping its own size. Wrapped text
  // therefore reflows, which is what lets the horizontal bar stay off.
  area->setWidgetResizable(true);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->viewport()->setAutoFillBackground(false);
  content->setAutoFillBackground(false);
  area->setWidget(content);
  return area;
}

// Controls a little taller than the style's minimum, for an easier target and more air.
constexpr int kControlHeight = 28;

}  // namespace

// The order matters. The tab pages have to exist before the log, graph, statistics and guide
// steps, which fetch theirs by index, and the tab order comes last because it names widgets from
// the sidebar, the log and the settings view. The fonts, event_log_ and firewall_manager are used
// on the way, so they must be set before this runs.
void ApplicationGUI::_setup_gui() {
  window_cell = new QStackedWidget;
  setCentralWidget(window_cell);

  main_container = transparent_frame("main_container");
  auto* grid = new QGridLayout(main_container);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(0);
  // The tab view's column and the single row take all the spare space, while the sidebar keeps its
  // fixed 250 pixels at any window size.
  grid->setColumnStretch(1, 1);
  grid->setRowStretch(0, 1);
  grid->addWidget(_setup_sidebar(), 0, 0);

  notebook = new QTabWidget;
  notebook->setObjectName(QStringLiteral("notebook"));
  notebook->setDocumentMode(true);
  auto* notebook_cell = new QVBoxLayout;
  notebook_cell->setContentsMargins(20, 20, 20, 20);
  notebook_cell->addWidget(notebook);
  grid->addLayout(notebook_cell, 0, 1);
  // A name's position here is the page index used below: 0 for the log, 1 for the graph, 2 for the
  // statistics, 3 for the guide. Reordering the names means changing those widget(n) calls too.
  for (const char* name :
       {"Registro de Tráfico", "Visualización del Grafo", "Estadísticas", "Guía de Uso"}) {
    auto* page = new RoundedPanel(10);
    page->setObjectName(QString::fromUtf8(name));
    notebook->addTab(page, QString::fromUtf8(name));
  }
  window_cell->addWidget(main_container);

  _setup_guide_tab();
  _setup_log_view();
  _setup_graph_tab();
  _setup_stats_tab();
  _setup_map_tab();
  _setup_settings_view();
  _setup_tab_order();
  // The settings view shares the stack with the main view and only one of them shows at a time, so
  // the starting page is stated here and does not rest on the order of insertion.
  window_cell->setCurrentWidget(main_container);
}

// Builds each section in a frame with a column of its own and then stacks the finished frame, so a
// section can be moved as a whole. The returned frame has no parent yet; the caller's grid adopts
// it.
QWidget* ApplicationGUI::_setup_sidebar() {
  sidebar_frame = panel_frame("sidebar_frame");
  sidebar_frame->setFixedWidth(250);
  auto* sidebar = column_of(sidebar_frame);

  app_title = new QLabel(QStringLiteral("Kavrelo"));
  app_title->setFont(title_font);
  stack(sidebar, app_title, {20, 20, 10}, Across::Centre);

  auto* control_panel = transparent_frame("control_panel");
  auto* controls = column_of(control_panel);
  sidebar->addWidget(control_panel);

  auto* capture_frame = transparent_frame("capture_frame");
  auto* capture = column_of(capture_frame);
  capture_button = new QPushButton(QStringLiteral("▶ Iniciar Captura"));
  capture_button->setFixedHeight(40);
  capture_button->setFont(interface_font(14, true));
  connect(capture_button, &QPushButton::clicked, this, &ApplicationGUI::toggle_capture);
  stack(capture, capture_button, {}, Across::FullWidth);
  status_label = colored_label(QStringLiteral("Estado: Detenido"), kStatusStartColor);
  stack(capture, status_label, {0, 10, 5}, Across::Centre);
  security_status_frame = transparent_frame("security_status_frame");
  auto* indicators = column_of(security_status_frame);
  // A local is enough: colored_label uses the pointer only during the call, and setFont gives the
  // label its own copy.
  const QFont indicator_font = interface_font(11);
  fw_status_label =
      colored_label(QStringLiteral("🔥 Firewall: ACTIVO"), kIndicatorColor, &indicator_font);
  // The second escape, U+FE0F, asks for the coloured emoji form of the shield, which otherwise may
  // be drawn as a plain text glyph.
  tray_status_label = colored_label(QStringLiteral("\U0001F6E1\uFE0F 2do Plano: LISTO"),
                                    kIndicatorColor, &indicator_font);
  db_status_label =
      colored_label(QStringLiteral("💾 Base Datos: ON"), kIndicatorColor, &indicator_font);
  // The order in this list is the order on screen, from top to bottom.
  for (QLabel* indicator : {fw_status_label, tray_status_label, db_status_label}) {
    stack(indicators, indicator, {}, Across::LeftEdge);
  }
  stack(capture, security_status_frame, {0, 10, 10}, Across::FullWidth);
  stack(controls, capture_frame, {20, 20, 20}, Across::FullWidth);

  auto* filter_frame = transparent_frame("filter_frame");
  auto* filters = column_of(filter_frame);
  filter_label = new QLabel(QStringLiteral("Filtros de Captura"));
  stack(filters, filter_label, {}, Across::LeftEdge);
  ip_filter_entry = new QLineEdit;
  ip_filter_entry->setPlaceholderText(QStringLiteral("Dirección IP"));
  stack(filters, ip_filter_entry, {0, 5, 5}, Across::FullWidth);
  port_filter_entry = new QLineEdit;
  port_filter_entry->setPlaceholderText(QStringLiteral("Puerto"));
  stack(filters, port_filter_entry, {0, 5, 5}, Across::FullWidth);
  proto_filter_combo = new OptionMenu({QStringLiteral("Cualquiera"), QStringLiteral("TCP"),
                                       QStringLiteral("UDP"), QStringLiteral("ICMP"),
                                       QStringLiteral("ARP")});
  stack(filters, proto_filter_combo, {0, 5, 5}, Across::FullWidth);
  stack(controls, filter_frame, {20, 10, 10}, Across::FullWidth);

  auto* actions_frame = transparent_frame("actions_frame");
  auto* actions = column_of(actions_frame);
  export_button = new OptionMenu({QStringLiteral("Exportar a..."), QStringLiteral("HTML"),
                                  QStringLiteral("XLSX"), QStringLiteral("PDF")});
  // textActivated follows a choice by the user, even of the entry already shown, so the same
  // format can be picked twice running. Setting the entry from code does not emit it.
  connect(export_button, &QComboBox::textActivated, this, &ApplicationGUI::export_handler);
  stack(actions, export_button, {0, 5, 5}, Across::FullWidth);
  QStringList theme_names;
  // The menu takes its names straight from the theme table, and the chosen text goes back to
  // apply_theme as the key. A theme added to the table therefore appears here without further
  // change, and its name must not be altered for display.
  for (const auto& theme : theme_table()) theme_names << QString::fromStdString(theme.name);
  theme_combo = new OptionMenu(theme_names);
  connect(theme_combo, &QComboBox::textActivated, this,
          [this](const QString& name) { apply_theme(name.toStdString()); });
  stack(actions, theme_combo, {0, 5, 5}, Across::FullWidth);
  stack(controls, actions_frame, {20, 10, 10}, Across::FullWidth);
  // The casts give the braced list a single element type; with pointers to different classes the
  // loop would not compile. The height is a minimum, not a fixed one, so a larger font can still
  // make a control grow.
  for (QWidget* input : {static_cast<QWidget*>(ip_filter_entry),
                         static_cast<QWidget*>(port_filter_entry),
                         static_cast<QWidget*>(proto_filter_combo),
                         static_cast<QWidget*>(export_button), static_cast<QWidget*>(theme_combo)}) {
    input->setMinimumHeight(kControlHeight);
  }

  // Rows 2 to 4 are empty; the spare height gathers there, so the button sits at the bottom.
  sidebar->addStretch(1);
  // Its fill is the panel's (set with the appearance), so only its outline shows.
  settings_btn = new QPushButton(QStringLiteral("⚙ Configuración"));
  settings_btn->setMinimumHeight(kControlHeight);
  connect(settings_btn, &QPushButton::clicked, this, &ApplicationGUI::show_settings_view);
  stack(sidebar, settings_btn, {20, 20, 20}, Across::Centre);
  return sidebar_frame;
}

// Fills page 3 with a title and a text for each guide section, in the order guide_content gives
// them. The column sits inside a scroll area, so the guide may be longer than the window.
void ApplicationGUI::_setup_guide_tab() {
  QWidget* page = notebook->widget(3);
  auto* content = transparent_frame("guide_content");
  auto* sections = column_of(content);
  for (const auto& section : guide_content()) {
    auto* title = new QLabel(section.title);
    title->setFont(header_font);
    title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    stack(sections, title, {0, 10, 5}, Across::FullWidth);
    auto* text = new QLabel(section.text);
    text->setFont(main_font);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    text->setWordWrap(true);
    // Full width up to the wrap width of 600 pixels, from the column's left edge.
    text->setMaximumWidth(600);
    stack(sections, text, {0, 0, 10}, Across::FullWidth);
  }
  // Takes up the spare height below the last section; without it a tall window would spread the
  // sections apart.
  sections->addStretch(1);
  guide_frame = scrollable_frame(content);
  guide_frame->setObjectName(QStringLiteral("guide_frame"));
  column_of(page, 10)->addWidget(guide_frame);
}

// The view is built on the event log itself, so event_log_ must already point to one when this
// runs.
void ApplicationGUI::_setup_log_view() {
  QWidget* page = notebook->widget(0);
  log_text = new LogView(*event_log_);
  log_text->setObjectName(QStringLiteral("log_text"));
  log_text->setFrameShape(QFrame::NoFrame);
  connect(log_text, &LogView::contextMenuRequested, this, &ApplicationGUI::show_log_context_menu);
  column_of(page, 6)->addWidget(log_text);
}

void ApplicationGUI::_setup_graph_tab() {
  graph_tab = notebook->widget(1);
  graph_view = new GraphView;
  graph_view->setObjectName(QStringLiteral("graph_view"));
  // The view asks for the capture state through this callback, so it reads the flag as it is at
  // that moment and not a copy that could go stale. Capturing this holds because the window owns
  // the view.
  graph_view->set_is_running([this] { return is_running.load(); });
  // Choosing a node in the graph hands it to the IP filter, which ties this tab to the sidebar.
  connect(graph_view, &GraphView::nodeChosen, this, &ApplicationGUI::set_ip_filter);
  column_of(graph_tab, 6)->addWidget(graph_view);
  // First drawing of the graph, made only once graph_view is assigned and placed in its page.
  update_graph_visualization();
}

void ApplicationGUI::_setup_stats_tab() {
  stats_tab = notebook->widget(2);
  stats_view = new StatsView;
  stats_view->setObjectName(QStringLiteral("stats_view"));
  column_of(stats_tab)->addWidget(stats_view);
  // As with the graph, the first update waits until stats_view exists.
  update_stats_display();
}

// Splits the view into a header of fixed height and a scrolling body. Only the body is inside the
// scroll area, so the way back stays in sight however far the cards are scrolled.
void ApplicationGUI::_setup_settings_view() {
  settings_container = transparent_frame("settings_container");
  auto* settings = column_of(settings_container);

  st_header = panel_frame("st_header");
  st_header->setFixedHeight(60);
  auto* header = new QHBoxLayout(st_header);
  header->setContentsMargins(0, 0, 0, 0);
  header->setSpacing(0);
  back_button = new QPushButton(QStringLiteral("← Volver"));
  back_button->setFixedWidth(80);
  back_button->setMinimumHeight(kControlHeight);
  connect(back_button, &QPushButton::clicked, this, &ApplicationGUI::show_main_view);
  header->addSpacing(20);
  header->addWidget(back_button);
  header->addSpacing(20);
  auto* header_title = new QLabel(QStringLiteral("Configuración del Sistema"));
  header_title->setFont(header_font);
  // The layout's own spacing is 0, so the gaps simply add up: the title starts 20 + 80 + 20 + 10 =
  // 130 pixels from the left edge.
  header->addSpacing(10);
  header->addWidget(header_title);
  header->addSpacing(10);
  header->addStretch(1);
  settings->addWidget(st_header);

  auto* content = transparent_frame("st_content_body");
  auto* cards = column_of(content);
  sys_card = new RoundedPanel(6);
  sys_card->setObjectName(QStringLiteral("sys_card"));
  auto* card = column_of(sys_card);
  auto* card_title = new QLabel(QStringLiteral("Información del Sistema"));
  card_title->setFont(header_font);
  stack(card, card_title, {20, 15, 5}, Across::LeftEdge);
  stack(card, new QLabel(QStringLiteral("Versión de App: 2.1.0")), {20, 2, 2}, Across::LeftEdge);
  stack(card, new QLabel(QStringLiteral("Sistema Operativo: Windows 11 Fluent")), {20, 2, 2},
        Across::LeftEdge);
  update_button = new QPushButton(QStringLiteral("Buscar Actualizaciones"));
  update_button->setMinimumHeight(kControlHeight);
  connect(update_button, &QPushButton::clicked, this, [this] {
    show_centered_alert(QStringLiteral("Estás actualizado"),
                        QStringLiteral("Tienes la última versión disponible."));
  });
  stack(card, update_button, {20, 20, 20}, Across::LeftEdge);
  stack(cards, sys_card, {0, 10, 10}, Across::FullWidth);
  auto* defence_card = new RoundedPanel(6);
  defence_card->setObjectName(QStringLiteral("defence_card_panel"));
  auto* defence_column = column_of(defence_card);
  // The panel shares ownership of the firewall manager and reports through the two callbacks, so
  // it needs to know neither the window nor the store. It calls both on the GUI thread, after a
  // removal.
  defence_panel = new DefencePanel(
      firewall_manager, header_font,
      [this](const std::string& message, LogLevel level) { log_alert(message, level); },
      [this](const std::string& ip) {
        // The time is taken when the task is built, so the record carries the moment the removal
        // was reported, not the moment the store gets to it. The address is copied because the
        // task must not depend on the panel's string.
        event_log_->post_store_task([ip, time = format_local_time(std::time(nullptr))](
                                        DatabaseManager& db) { db.record_unblock(ip, time); });
      });
  defence_column->addWidget(defence_panel);
  stack(cards, defence_card, {0, 10, 10}, Across::FullWidth);
  // Keeps the cards at the top at their natural height when the window is taller than they are.
  cards->addStretch(1);
  st_content = scrollable_frame(content);
  st_content->setObjectName(QStringLiteral("st_content"));
  auto* content_cell = new QVBoxLayout;
  content_cell->setContentsMargins(20, 20, 20, 20);
  content_cell->addWidget(st_content);
  settings->addLayout(content_cell, 1);

  window_cell->addWidget(settings_container);
}

// Keyboard focus runs down the sidebar, then into the tab view.
void ApplicationGUI::_setup_tab_order() {
  // Linked pairwise and in sequence, since each call places its second widget right after its
  // first: 9 widgets make 8 calls, from capture_button to ip_filter_entry up to notebook to
  // log_text. All of them must already be in the same window.
  const QList<QWidget*> order = {capture_button,     ip_filter_entry, port_filter_entry,
                                 proto_filter_combo, export_button,   theme_combo,
                                 settings_btn,       notebook,        log_text};
  for (qsizetype i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
  // A chain of its own, because the settings view is never on screen together with the widgets
  // above.
  setTabOrder(back_button, update_button);
}

}  // namespace kavrelo
