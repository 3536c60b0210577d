#pragma once
// UiUtils: the factory of the widgets the program builds in code rather than in a
// form, all in one look (font family "Microsoft YaHei", eight colour roles, three
// button kinds and a link look).
//
// Every function that creates a widget or a layout returns a new object without a
// parent: the layout or widget that receives it owns it. The style functions only
// return style-sheet text.

#include <QColor>
#include <QFont>
#include <QMargins>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QVariantList>
#include <functional>

class QBoxLayout;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLayout;
class QListWidget;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class QWidget;
class Switch;

namespace UiUtils {

// Text and button colours. Any other integer is "no colour" (empty text).
enum ColorRole : int {
  Black = 0,
  Grey = 1,  // secondary text
  LightGray = 2,
  Red = 3,
  Amber = 4,
  ErrorRed = 5,  // error text; the same red as Red
  Green = 6,
  Blue = 7,
};

// Button kinds of buttonStyle().
enum ButtonKind : int { Filled = 0, Tinted = 1, Light = 2 };

// The role's colour as a name ("black", "#707276", ...) or, with rgbForm, as the
// triple "r, g, b" for use inside rgba(). Empty for an unknown role.
QString color(int role, bool rgbForm);
// Family "Microsoft YaHei", the given point size and weight (50 normal, 75 bold).
QFont font(int pointSize, int weight);

// A label with the text shown as plain text (never interpreted as markup, so texts
// from outside cannot carry links or formatting), the font and the role's colour.
QLabel* createLabel(const QString& text, const QFont& font, int role);
// Shows the label `root`, if it is one, and every label inside it as plain text.
// Forms and rows call it once they are built: what they show later (serial numbers,
// network names, versions, messages of a server) is never read as markup.
void setPlainTextLabels(QWidget* root);
// Shows `text` on the one-line `label` as plain text, cut with "…" where it
// does not fit the label's width in the label's (polished) font; a cut text
// is given whole as the label's tooltip (escaped, so never read as markup),
// a whole one clears the tooltip.
void setElidedText(QLabel* label, const QString& text);
// createLabel(text, font(10, 50), role).
QLabel* createTextLabel(const QString& text, int role);
// Replaces the widget's style sheet with "QLabel { color: <role colour> }".
void setLabelColor(QWidget* label, int role);
// A centred title: stretch, bold 16 pt label, stretch; zero margins.
QHBoxLayout* titleRow(const QString& text);
// The same with the given spacing between the three items.
QHBoxLayout* titleRow(const QString& text, int spacing);

QPushButton* createButton(const QString& text, const QFont& font, const QString& styleSheet);
// Push-button style of a kind (0 filled, 1 tinted, 2 light) in the role's colour;
// corner radius height / 2 + 1. Empty for any other kind.
QString buttonStyle(int height, const QString& padding, int minWidth, int kind, int role);
// A text-only button in the role's colour, lighter when hovered, pressed or disabled.
QString linkButtonStyle(const QString& padding, int role);

// A new plain widget that takes the layout as its own.
QWidget* wrapLayout(QLayout* layout);
// Zero margins; stretch `side`, the layout with stretch total - 2 * side, stretch `side`.
QHBoxLayout* centeredRow(int side, int total, QLayout* layout);
// Zero margins and the spacing, then the items in order: a widget pointer is added with
// the alignment, a QHBoxLayout* / QVBoxLayout* is added as a layout, an integer n adds
// a stretch when n < 0 and n px of spacing otherwise; anything else is skipped.
// Pass widgets and layouts as QVariant::fromValue(pointer).
QHBoxLayout* hBox(int spacing, const QVariantList& items, Qt::Alignment alignment = {});
QVBoxLayout* vBox(int spacing, const QVariantList& items, Qt::Alignment alignment = {});

// No selection, scroll bar as needed, transparent, no border.
QListWidget* transparentListWidget();
// Appends a red-tinted, unselectable row with the message and a "Retry" button
// (object name "actionButton") whose click calls onRetry.
void addRetryItem(QListWidget* list, const QString& message, std::function<void()> onRetry);
// One row of a settings-style list: icon, title over subtitle, stretch, trailing widget,
// and an optional separator under the text column. Any widget may be null.
QWidget* createListRow(QMargins margins, QWidget* icon, QWidget* title, QWidget* subtitle,
                       QWidget* trailing, bool separator);
// A 1 px line indented by `indent` px.
QWidget* createSeparator(int indent);

// A fixed-size container with a centred label named "image" showing the picture
// scaled into the size (aspect kept, smooth).
QWidget* createImage(const QString& path, QSize size);
// Shows another picture in the container's label named "image"; a container without
// such a label is left unchanged.
void setImage(QWidget* container, const QString& path, QSize size);
// A fixed-size container with an SVG widget named "svg" fitted into it; a colour other
// than Qt::transparent tints the picture.
QWidget* createSvgIcon(const QString& path, QSize size, const QColor& colour);
QWidget* createSvgIcon(const QString& path, int width, int height, const QColor& colour);

// White rounded combo box whose pop-up is a QListView.
QComboBox* createComboBox();
// Light grey bar with a red chunk and white centred text, font 10/50.
QProgressBar* createProgressBar();
// A switch whose on-track colour is the red of role 3.
Switch* createSwitch();

// Moves the top-level `dialog` so that it opens centred over the window of
// `window`, wherever that window stands now (a dialog, like a toast, appears
// over the window, never at an old place or the screen's centre).  Call it
// right before the dialog is shown.
void placeOver(QWidget& dialog, const QWidget& window);
// Moves the top-level `dialog` to `offset` from the position of the window of
// `window`, wherever that window stands now.  Call it right before the
// dialog is shown.
void placeBeside(QWidget& dialog, const QWidget& window, const QPoint& offset);

// Asks for one existing file to open, as QFileDialog::getOpenFileName does:
// the file chosen, empty when the dialog was closed.  In Qt's own dialog each
// column takes the width of its widest text in the folder shown, its header's
// included, in the window's language and the system's date and size forms
// (Qt gives them fixed widths measured on English samples, which other texts
// and fonts do not fit, and keeps one window's widths for the next), and the
// dialog grows, within its screen, until the columns fit side by side.
QString getOpenFileName(QWidget* parent, const QString& caption, const QString& filter);

}  // namespace UiUtils
