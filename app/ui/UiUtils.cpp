/*
 * Helpers that build and style widgets in code. Colours come from a role table, either as a name
 * for plain color rules or as an rgb triple that the button and link templates wrap in rgba() with
 * varying alpha. The box builders turn a mixed list of widgets, layouts and integers into a
 * layout. Widgets and layouts made here are returned without a parent for the caller to place. The
 * file dialog helper runs Qt's own dialog modally and fits its columns once a folder has loaded.
 */
#include "app/ui/UiUtils.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGraphicsColorizeEffect>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSvgWidget>
#include <QTextDocument>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>

#include "app/ui/Switch.h"

namespace UiUtils {

namespace {

// Sizes each shown column of Qt's own file dialog to its widest text, the
// header's and the folder's rows' (Qt gives them fixed widths measured on
// English samples without the cells' margins), and widens the dialog, within
// its screen, until the columns fit side by side in the view.
void fitColumns(QFileDialog& dialog, QTreeView& view) {
  QHeaderView* header = view.header();
  int needs = 0;
  for (int column = 0; column < header->count(); ++column) {
    if (header->isSectionHidden(column)) continue;
    // The call goes through the base class, where sizeHintForColumn is public; being virtual, the
    // tree view's own version still runs. The larger of the widest cell and the header text wins.
    const int width = std::max(static_cast<QAbstractItemView&>(view).sizeHintForColumn(column),
                               header->sectionSizeHint(column));
    header->resizeSection(column, width);
    needs += width;
  }
  // The widest the dialog may be: its screen's width, less its frame.
  const QScreen* screen = dialog.screen();
  // Example: on a 1920-pixel-wide available area with a frame that adds 16 pixels, widest is 1904;
  // with no screen there is no limit.
  const int widest = screen ? screen->availableGeometry().width() -
                                  (dialog.frameGeometry().width() - dialog.width())
                            : QWIDGETSIZE_MAX;
  // The dialog's layout may share the added width with the side bar.
  for (int tries = 0; tries < 3; ++tries) {
    // Example: columns needing 900 pixels in a 700-pixel viewport give missing 200, so an
    // 800-pixel dialog grows to 1000, or to widest if that is less. The next round reads the
    // viewport again.
    const int missing = needs - view.viewport()->width();
    if (missing <= 0 || dialog.width() >= widest) return;
    dialog.resize(std::min(dialog.width() + missing, widest), dialog.height());
  }
}

// One entry per colour role: name goes into a plain color declaration, and triple goes into
// rgba(triple, alpha) so each template can vary only the alpha.
struct RoleColour {
  const char* name;
  const char* triple;
};

// Looked up by position, so an entry's index is its role number.
constexpr RoleColour kRoles[] = {
    {"black", "0, 0, 0"},        {"#707276", "112, 114, 118"}, {"lightGray", "211, 211, 211"},
    {"#E50113", "229, 1, 19"},   {"#B36800", "179, 104, 0"},   {"#E50113", "229, 1, 19"},
    {"#2EA964", "46, 169, 100"}, {"#007AFF", "0, 122, 255"},
};

// Normal rule (declarations in a fixed order), then :hover, :pressed and :disabled.
// %1 radius, %2 padding, %3 minimum width, %4 colour triple, %5 height.
constexpr const char* kButtonTemplates[] = {
    // 0 filled
    "QPushButton { border-radius: %1px; padding: %2; min-width: %3px; color: white; "
    "background-color: rgba(%4, 1.0); border: 1px solid rgba(%4, 1.0); outline: none; "
    "height: %5px; }"
    "QPushButton:hover { background-color: rgba(%4, 0.75); border: 1px solid rgba(%4, 0.75); }"
    "QPushButton:pressed { background-color: rgba(%4, 0.5); border: 1px solid rgba(%4, 0.5); }"
    "QPushButton:disabled { background-color: rgba(%4, 0.25); border: 1px solid rgba(%4, 0.25); }",
    // 1 tinted, with border
    "QPushButton { border-radius: %1px; padding: %2; min-width: %3px; color: rgba(%4, 1.0); "
    "background-color: rgba(%4, 0.15); border: 1px solid rgba(%4, 1.0); outline: none; "
    "height: %5px; }"
    "QPushButton:hover { color: rgba(%4, 1.0); background-color: rgba(%4, 0.25); }"
    "QPushButton:pressed { color: white; background-color: rgba(%4, 1.0); }"
    "QPushButton:disabled { color: lightGray; border: 1px solid lightGray; }",
    // 2 light, no border
    "QPushButton { border-radius: %1px; padding: %2; min-width: %3px; color: rgba(%4, 1.0); "
    "background-color: rgba(%4, 0.10); border: 1px solid transparent; outline: none; "
    "height: %5px; }"
    "QPushButton:hover { color: rgba(%4, 1.0); background-color: rgba(%4, 0.25); }"
    "QPushButton:pressed { color: white; background-color: rgba(%4, 0.5); }"
    "QPushButton:disabled { color: lightGray; background-color: rgba(%4, 0.15); }",
};

// Only integral types count, so a double, bool or string in an item list is neither spacing nor
// stretch, and fillBox skips it.
bool isNumber(const QVariant& v) {
  switch (v.userType()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
      return true;
    default:
      return false;
  }
}

// Each item is tried as a widget, then a horizontal layout, then a vertical layout, then an
// integer. A negative number adds a stretch, zero or more adds that many pixels of spacing, and
// anything else is dropped. Example: {label, 8, -1, button} gives the label, an 8-pixel gap, a
// stretch, then the button. Alignment applies to widgets only, and margins are always cleared.
void fillBox(QBoxLayout* box, int spacing, const QVariantList& items, Qt::Alignment alignment) {
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(spacing);
  for (const QVariant& item : items) {
    if (QWidget* w = item.value<QWidget*>()) {
      box->addWidget(w, 0, alignment);
    } else if (QHBoxLayout* h = item.value<QHBoxLayout*>()) {
      box->addLayout(h, 0);
    } else if (QVBoxLayout* v = item.value<QVBoxLayout*>()) {
      box->addLayout(v, 0);
    } else if (isNumber(item)) {
      const int n = item.toInt();
      if (n < 0)
        box->addStretch(0);
      else
        box->addSpacing(n);
    }
  }
}

}  // namespace

// rgbForm picks the triple for rgba() templates instead of the name; a role outside the table
// gives an empty string.
QString color(int role, bool rgbForm) {
  if (role < 0 || role >= int(std::size(kRoles))) return QString();
  return QString::fromLatin1(rgbForm ? kRoles[role].triple : kRoles[role].name);
}

// The family is one that installFontSubstitutes maps, so where it is not installed the substitutes
// stand in; italic is always off.
QFont font(int pointSize, int weight) {
  QFont f(QStringLiteral("Microsoft YaHei"), pointSize, weight, false);
  return f;
}

// The plain text format makes markup in text show literally. The colour is a style sheet, so a
// later setStyleSheet on the label replaces it.
QLabel* createLabel(const QString& text, const QFont& font, int role) {
  auto* label = new QLabel;
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  label->setFont(font);
  setLabelColor(label, role);
  return label;
}

// Covers root itself and every QLabel below it at any depth, since findChildren searches
// recursively by default. Labels added later keep their own format.
void setPlainTextLabels(QWidget* root) {
  if (!root) return;
  if (auto* label = qobject_cast<QLabel*>(root)) label->setTextFormat(Qt::PlainText);
  for (QLabel* label : root->findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
}

// ensurePolished applies the style sheet's font before measuring. The available width is the
// label's current contents width, so the label should already be laid out. Example: a long name in
// a narrow label ends with an ellipsis and gains a tooltip with the whole text, while text that
// fits clears the tooltip. convertFromPlainText escapes the text, so the tooltip shows it
// literally.
void setElidedText(QLabel* label, const QString& text) {
  if (!label) return;
  label->ensurePolished();
  label->setTextFormat(Qt::PlainText);
  const QString shown =
      label->fontMetrics().elidedText(text, Qt::ElideRight, label->contentsRect().width());
  label->setText(shown);
  label->setToolTip(shown == text ? QString() : Qt::convertFromPlainText(text));
}

QLabel* createTextLabel(const QString& text, int role) {
  return createLabel(text, font(10, 50), role);
}

// Replaces the widget's whole style sheet with one colour rule; any widget is accepted, but the
// rule only matches QLabel.
void setLabelColor(QWidget* label, int role) {
  if (!label) return;
  label->setStyleSheet(QStringLiteral("QLabel { color: %1 }").arg(color(role, false)));
}

QHBoxLayout* titleRow(const QString& text) {
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->addStretch();
  row->addWidget(createLabel(text, font(16, 75), Black));
  row->addStretch();
  return row;
}

QHBoxLayout* titleRow(const QString& text, int spacing) {
  QHBoxLayout* row = titleRow(text);
  row->setSpacing(spacing);
  return row;
}

QPushButton* createButton(const QString& text, const QFont& font, const QString& styleSheet) {
  auto* button = new QPushButton(text);
  button->setFont(font);
  button->setStyleSheet(styleSheet);
  return button;
}

QString buttonStyle(int height, const QString& padding, int minWidth, int kind, int role) {
  if (kind < 0 || kind >= int(std::size(kButtonTemplates))) return QString();
  // Example: height 28 gives radius 15. Kind 0 with color(3, true) fills every rgba() with 229, 1,
  // 19 at that rule's alpha. A kind outside the three templates gives an empty string.
  const int radius = height / 2 + 1;
  // One pass over the template, so a padding text cannot be read as a placeholder.
  return QString::fromLatin1(kButtonTemplates[kind])
      .arg(QString::number(radius), padding, QString::number(minWidth), color(role, true),
           QString::number(height));
}

QString linkButtonStyle(const QString& padding, int role) {
  // The two-argument arg fills %1 with the padding and every %2 with the role's triple in one
  // pass; the state rules differ only in alpha.
  return QStringLiteral(
             "QPushButton { padding: %1; color: rgba(%2, 1.0); background: none; border: none; "
             "outline: none; }"
             "QPushButton:hover { color: rgba(%2, 0.75); }"
             "QPushButton:pressed { color: rgba(%2, 0.5); }"
             "QPushButton:disabled { color: rgba(%2, 0.25); }")
      .arg(padding, color(role, true));
}

QWidget* wrapLayout(QLayout* layout) {
  auto* widget = new QWidget;
  widget->setLayout(layout);
  return widget;
}

// The stretch factors side, total minus twice side, and side share the width. Example: side 1 and
// total 6 give 1:4:1, so the layout takes four sixths of the width.
QHBoxLayout* centeredRow(int side, int total, QLayout* layout) {
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->addStretch(side);
  row->addLayout(layout, total - 2 * side);
  row->addStretch(side);
  return row;
}

QHBoxLayout* hBox(int spacing, const QVariantList& items, Qt::Alignment alignment) {
  auto* box = new QHBoxLayout;
  fillBox(box, spacing, items, alignment);
  return box;
}

QVBoxLayout* vBox(int spacing, const QVariantList& items, Qt::Alignment alignment) {
  auto* box = new QVBoxLayout;
  fillBox(box, spacing, items, alignment);
  return box;
}

QListWidget* transparentListWidget() {
  auto* list = new QListWidget;
  list->setSelectionMode(QAbstractItemView::NoSelection);
  list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  list->setViewMode(QListView::ListMode);
  list->setStyleSheet(
      QStringLiteral("QListWidget { background-color: transparent; border: none; }"));
  return list;
}

// Adds a row that cannot be selected or enabled, tinted red at low alpha, with a word-wrapped
// message and a Retry button; a null list does nothing.
void addRetryItem(QListWidget* list, const QString& message, std::function<void()> onRetry) {
  if (!list) return;
  auto* item = new QListWidgetItem;
  item->setBackground(QBrush(QColor(229, 1, 19, 20)));
  item->setFlags(Qt::NoItemFlags);
  list->addItem(item);

  auto* row = new QHBoxLayout;
  row->setContentsMargins(20, 8, 20, 8);
  row->setSpacing(10);
  QLabel* label = createTextLabel(message, ErrorRed);
  label->setWordWrap(true);
  row->addWidget(label, 1);
  QPushButton* retry =
      createButton(QCoreApplication::translate("QObject", "Retry"), font(10, 50),
                   buttonStyle(28, QStringLiteral("0px 10px"), 80, Filled, ErrorRed));
  retry->setObjectName(QStringLiteral("actionButton"));
  // onRetry is copied into the lambda, and the button is the connection's context, so the
  // connection ends when the button is deleted; an empty callback makes the click do nothing.
  QObject::connect(retry, &QPushButton::clicked, retry, [onRetry]() {
    if (onRetry) onRetry();
  });
  row->addWidget(retry, 0);

  QWidget* widget = wrapLayout(row);
  item->setSizeHint(widget->sizeHint());
  list->setItemWidget(item, widget);
}

QWidget* createListRow(QMargins margins, QWidget* icon, QWidget* title, QWidget* subtitle,
                       QWidget* trailing, bool separator) {
  auto* rowWidget = new QWidget;
  auto* outer = new QVBoxLayout(rowWidget);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  auto* row = new QHBoxLayout;
  row->setContentsMargins(margins);
  row->setSpacing(margins.left());
  outer->addLayout(row);

  // The row spacing equals the left margin, so the separator indent lines up with the texts: left
  // margin plus one spacing plus the icon's hint width. Example: a left margin of 16 and a
  // 24-pixel icon give 56.
  int indent = 2 * margins.left();
  if (icon) {
    row->addWidget(icon);
    indent += icon->sizeHint().width();
  }
  auto* texts = new QVBoxLayout;
  texts->setContentsMargins(0, 0, 0, 0);
  texts->setSpacing(0);
  if (title) texts->addWidget(title);
  if (subtitle) texts->addWidget(subtitle);
  row->addLayout(texts);
  row->addStretch();
  if (trailing) row->addWidget(trailing);
  if (separator) outer->addWidget(createSeparator(indent));
  return rowWidget;
}

QWidget* createSeparator(int indent) {
  auto* line = new QWidget;
  line->setFixedHeight(1);
  line->setStyleSheet(
      QStringLiteral("QWidget { background-color: rgba(60, 60, 67, 29); margin-left: %1px; }")
          .arg(indent));
  return line;
}

// The inner label is named image so setImage can find it again; with an empty path it starts
// without a picture.
QWidget* createImage(const QString& path, QSize size) {
  auto* container = new QWidget;
  container->setFixedSize(size);
  auto* layout = new QVBoxLayout(container);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* label = new QLabel;
  label->setObjectName(QStringLiteral("image"));
  label->setAlignment(Qt::AlignCenter);
  layout->addWidget(label, 0, Qt::AlignCenter);
  if (!path.isEmpty()) setImage(container, path, size);
  return container;
}

// Takes the first label named image at any depth, and does nothing without one. A path that is
// empty or fails to load clears the picture; otherwise the picture is scaled smoothly to fit size
// with its aspect kept.
void setImage(QWidget* container, const QString& path, QSize size) {
  if (!container) return;
  auto* label = container->findChild<QLabel*>(QStringLiteral("image"));
  if (!label) return;
  const QPixmap picture(path);
  if (path.isEmpty() || picture.isNull()) {
    label->setPixmap(QPixmap());
    return;
  }
  label->setPixmap(picture.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

QWidget* createSvgIcon(const QString& path, QSize size, const QColor& colour) {
  auto* container = new QWidget;
  container->setFixedSize(size);
  auto* layout = new QVBoxLayout(container);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* svg = new QSvgWidget;
  svg->setObjectName(QStringLiteral("svg"));
  if (!path.isEmpty()) {
    svg->load(path);
    const QSize hint = svg->sizeHint();
    const double hw = hint.width(), hh = hint.height();
    const double tw = size.width(), th = size.height();
    // The drawing's hint is fitted into size with its aspect kept. Example: a hint of 24 x 12 in a
    // 20 x 20 box gives ratios 0.83 and 1.67; the first is not larger, so the result is 20 x 10. A
    // zero hint leaves the size alone.
    if (hw > 0 && hh > 0) {
      if (tw / hw > th / hh)
        svg->setFixedSize(int(hw / hh * th), int(th));
      else
        svg->setFixedSize(int(tw), int(hh / hw * tw));
    }
  }
  layout->addWidget(svg, 0, Qt::AlignCenter);
  if (colour != QColor(Qt::transparent)) {
    // A transparent colour skips this tint. The effect is parented to the SVG widget and handed to
    // it by setGraphicsEffect, so it is never deleted separately.
    auto* effect = new QGraphicsColorizeEffect(svg);
    effect->setColor(colour);
    svg->setGraphicsEffect(effect);
  }
  return container;
}

QWidget* createSvgIcon(const QString& path, int width, int height, const QColor& colour) {
  return createSvgIcon(path, QSize(width, height), colour);
}

QComboBox* createComboBox() {
  auto* combo = new QComboBox;
  combo->setView(new QListView);
  combo->setStyleSheet(QStringLiteral(
      "QComboBox { background-color: white; font: 14px \"Microsoft YaHei\"; "
      "border: 1px solid #999; padding: 4px 0px 4px 10px; border-radius: 4px; }"
      "QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: top right; "
      "width: 26px; border-top-right-radius: 4px; border-bottom-right-radius: 4px; }"
      "QComboBox::down-arrow { image: url(:/img/arrow_down.svg); width: 12px; height: 7px; }"
      "QComboBox::down-arrow:on { image: url(:/img/arrow_up.svg); width: 12px; height: 7px; }"
      "QComboBox QAbstractItemView { font: 14px \"Microsoft YaHei\"; background-color: white; }"
      "QComboBox QAbstractItemView::item { padding: 8px; margin-left: 5px; }"));
  return combo;
}

QProgressBar* createProgressBar() {
  auto* bar = new QProgressBar;
  bar->setStyleSheet(QStringLiteral(
      "QProgressBar { background-color: lightGray; border: none; color: white; text-align: "
      "center; }QProgressBar::chunk { background-color: #E50113; }"));
  bar->setFont(font(10, 50));
  return bar;
}

Switch* createSwitch() {
  auto* sw = new Switch;
  sw->setOnTrackColor(QColor(QStringLiteral("#E50113")));
  return sw;
}

void placeOver(QWidget& dialog, const QWidget& window) {
  // The dialog's own area (its frame, if any, around it) is centred.
  const QRect over = window.window()->geometry();
  // Example: a top-level window at (100, 50) sized 800 x 600 and a 400 x 200 dialog give (300,
  // 250). window() lets a child widget stand for its top-level window.
  dialog.setGeometry(over.x() + (over.width() - dialog.width()) / 2,
                     over.y() + (over.height() - dialog.height()) / 2, dialog.width(),
                     dialog.height());
}

void placeBeside(QWidget& dialog, const QWidget& window, const QPoint& offset) {
  // pos() of a top-level window includes its frame, so offset counts from the frame's top-left
  // corner.
  dialog.move(window.window()->pos() + offset);
}

QString getOpenFileName(QWidget* parent, const QString& caption, const QString& filter) {
  QFileDialog dialog(parent, caption, QString(), filter);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // Only Qt's own dialog has them; a dialog of the platform sizes its own.
  auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
  auto* model = dialog.findChild<QFileSystemModel*>();
  if (view && model) {
    // Once the folder's rows are in the view (queued: after the model's own
    // handling of the same news).
    auto fit = [&dialog, view] { fitColumns(dialog, *view); };
    // Capturing dialog by reference relies on it living in this stack frame; the view is both the
    // connections' context and the dialog's child, so the connections end with the dialog.
    QObject::connect(model, &QFileSystemModel::directoryLoaded, view, fit, Qt::QueuedConnection);
    QObject::connect(&dialog, &QFileDialog::directoryEntered, view, fit, Qt::QueuedConnection);
  }
  if (dialog.exec() != QDialog::Accepted) return QString();
  return dialog.selectedFiles().value(0);
}

}  // namespace UiUtils
