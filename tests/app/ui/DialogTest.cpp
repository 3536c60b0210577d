// Confirmation dialogs and the contact dialog: results for every button and Escape,
// dragging, and the life of a dialog that deletes itself.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <type_traits>

#include "UiTestSupport.h"
#include "app/ui/AlertDialog.h"
#include "app/ui/ContactUsDialog.h"
#include "app/ui/MessageYesNo.h"

// Dialogs that delete themselves on close can be neither made on the stack nor deleted
// by hand.
static_assert(!std::is_destructible_v<ContactUsDialog>);

namespace {

// The tests below expect Escape to close each dialog with result 0 and, for MessageYesNo, without
// a signal.
void pressEscape(QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); }

}  // namespace

// Rows cover a second button with text and one with an empty label; with an empty label only the
// first button is pressed or Escape. The callback is registered first because the test expects
// showAlert to return only after the dialog has closed.
TEST(AlertDialog, ReturnsTheButtonOrZeroForEscape) {
  const struct {
    const char* second;
    int action;  // 1 first button, 2 second button, 0 Escape
    int expected;
  } table[] = {{"No", 1, 1}, {"No", 2, 2}, {"No", 0, 0}, {"", 1, 1}, {"", 0, 0}};
  for (const auto& row : table) {
    SCOPED_TRACE(std::string(row.second) + " action " + std::to_string(row.action));
    whenModalOpens([&row](QWidget* modal) {
      // qobject_cast gives nullptr if some other modal widget opened; ASSERT_NE then returns from
      // the callback without pressing anything.
      auto* dialog = qobject_cast<AlertDialog*>(modal);
      ASSERT_NE(dialog, nullptr);
      if (row.action == 1) dialog->firstButton()->click();
      if (row.action == 2) dialog->secondButton()->click();
      if (row.action == 0) pressEscape(dialog);
    });
    // Expected result: 1 or 2 for the button clicked, 0 for Escape; the row {"No", 2, 2} clicks
    // the second button and expects 2.
    EXPECT_EQ(AlertDialog::showAlert(nullptr, "Hint", "Text", "Yes", UiUtils::Red,
                                     QString::fromLatin1(row.second), UiUtils::Grey),
              row.expected);
  }
}

// With one button the dialog is 380 wide and its 160-wide button is centred to within 2 pixels of
// x 190; with two buttons they share the row at equal width with a 10-pixel gap.
TEST(AlertDialog, OneButtonIsWideTwoShareTheRow) {
  AlertDialog one;
  one.setup("Title", "Text", "OK", UiUtils::Blue, QString(), UiUtils::Black);
  one.show();
  ASSERT_TRUE(waitFor([&] { return one.isVisible(); }));
  EXPECT_EQ(one.windowTitle(), " ");
  EXPECT_EQ(one.width(), 380);
  EXPECT_EQ(one.firstButton()->width(), 160);
  EXPECT_FALSE(one.secondButton()->isVisible());
  EXPECT_EQ(one.firstButton()->styleSheet(), UiUtils::buttonStyle(30, "0px 10px", 80, 2, 7));
  // Maps the button's centre into dialog coordinates, so the centring is measured against the
  // whole dialog and not the button's parent.
  const int centre = one.firstButton()->mapTo(&one, one.firstButton()->rect().center()).x();
  EXPECT_NEAR(centre, one.width() / 2, 2);

  AlertDialog two;
  two.setup("Title", "Text", "Cancel", UiUtils::Grey, "Confirm", UiUtils::Red);
  two.show();
  ASSERT_TRUE(waitFor([&] { return two.isVisible(); }));
  QPushButton* a = two.firstButton();
  QPushButton* b = two.secondButton();
  EXPECT_TRUE(b->isVisible());
  // QRect::right() is left() + width() - 1, so the extra -1 counts only the pixels that lie
  // strictly between the two buttons.
  EXPECT_EQ(b->geometry().left() - a->geometry().right() - 1, 10);
  EXPECT_EQ(a->width(), b->width());
  EXPECT_EQ(b->styleSheet(), UiUtils::buttonStyle(30, "0px 10px", 80, 2, 3));
}

// Yes and No each emit SignalClick once, carrying true or false; Escape emits nothing, and
// isConfirmed() is true only after Yes.
TEST(MessageYesNo, AnswersThroughSignalAndIsConfirmed) {
  const struct {
    int action;  // 1 yes, 2 no, 0 Escape
    bool confirmed;
    int emitted;
  } table[] = {{1, true, 1}, {2, false, 1}, {0, false, 0}};
  for (const auto& row : table) {
    SCOPED_TRACE(row.action);
    // On the heap so the dialog survives exec() and can be queried afterwards; the callback holds
    // a raw pointer that stays valid until the row's iteration ends.
    auto dialog = std::make_unique<MessageYesNo>("Question?");
    QSignalSpy spy(dialog.get(), &MessageYesNo::SignalClick);
    whenModalOpens([&row, d = dialog.get()](QWidget*) {
      if (row.action == 1) d->form().pushButton_Yes->click();
      if (row.action == 2) d->form().pushButton_No->click();
      if (row.action == 0) pressEscape(d);
    });
    dialog->exec();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->isConfirmed(), row.confirmed);
    ASSERT_EQ(spy.count(), row.emitted);
    if (row.emitted) {
      // spy.at(0) is the first emission's argument list, and its first argument is the bool the
      // signal carried.
      EXPECT_EQ(spy.at(0).at(0).toBool(), row.confirmed);
    }
  }
}

// Built with no catalogue installed the form shows its Chinese texts; with the English catalogue
// it shows the English ones.
TEST(MessageYesNo, FormTextsFollowTheCatalogue) {
  {
    MessageYesNo dialog;
    EXPECT_EQ(dialog.form().label_MesSesTxt->text(), QString::fromUtf8("请确认是否禁用该车型驱动"));
    EXPECT_EQ(dialog.size(), QSize(513, 277));
    EXPECT_TRUE(dialog.windowFlags() & Qt::FramelessWindowHint);
  }
  ScopedCatalogue en(false);
  MessageYesNo dialog;
  EXPECT_EQ(dialog.form().label_MesSesTxt->text(), "Confirm disabling this vehicle driver");
  EXPECT_EQ(dialog.form().pushButton_No->text(), "Cancel");
  EXPECT_EQ(dialog.form().pushButton_Yes->text(), "Confirm");
  // The constructor's text is shown as plain text, so the <b> tags appear literally instead of
  // making the text bold.
  MessageYesNo custom("<b>text</b>");
  EXPECT_EQ(custom.form().label_MesSesTxt->textFormat(), Qt::PlainText);
  EXPECT_EQ(custom.form().label_MesSesTxt->text(), "<b>text</b>");
}

// Each row presses, moves 30 pixels right and releases; only a left press at y 10 should move the
// window, by exactly those 30 pixels, while y 100 or the right button leaves it where it was.
TEST(MessageYesNo, DragsOnlyByTheTopStripWithTheLeftButton) {
  const struct {
    Qt::MouseButton button;
    int y;
    bool moves;
  } table[] = {
      {Qt::LeftButton, 10, true}, {Qt::LeftButton, 100, false}, {Qt::RightButton, 10, false}};
  for (const auto& row : table) {
    SCOPED_TRACE(row.y);
    MessageYesNo dialog;
    dialog.move(100, 100);
    dialog.show();
    ASSERT_TRUE(waitFor([&] { return dialog.isVisible(); }));
    const QPoint start = dialog.pos();
    const QPoint local(50, row.y);
    // sendEvent delivers synchronously, so the position can be checked right after the release
    // without waiting.
    QMouseEvent down(QEvent::MouseButtonPress, local, dialog.mapToGlobal(local), row.button,
                     row.button, Qt::NoModifier);
    QApplication::sendEvent(&dialog, &down);
    const QPoint to(local.x() + 30, row.y);
    // The move changes no button (Qt::NoButton) but reports row.button as held, as in a real drag.
    QMouseEvent move(QEvent::MouseMove, to, dialog.mapToGlobal(to) + QPoint(0, 0), Qt::NoButton,
                     row.button, Qt::NoModifier);
    QApplication::sendEvent(&dialog, &move);
    QMouseEvent up(QEvent::MouseButtonRelease, to, dialog.mapToGlobal(to), row.button, Qt::NoButton,
                   Qt::NoModifier);
    QApplication::sendEvent(&dialog, &up);
    if (row.moves)
      EXPECT_EQ(dialog.pos(), start + QPoint(30, 0));
    else
      EXPECT_EQ(dialog.pos(), start);
  }
}

// Escape makes showModal() return 0; the deletion that follows is posted, so DeferredDelete events
// are flushed before checking that the QPointer, which nulls itself when its object is destroyed,
// is null.
TEST(ContactUsDialog, RunsModallyAndIsGoneAfterwards) {
  ScopedCatalogue zh(true);
  QPointer<ContactUsDialog> seen;
  whenModalOpens([&seen](QWidget* modal) {
    seen = qobject_cast<ContactUsDialog*>(modal);
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(seen->windowTitle(), QString::fromUtf8("联系我们"));
    EXPECT_EQ(seen->minimumSize(), QSize(500, 400));
    EXPECT_EQ(seen->maximumSize(), QSize(500, 400));
    pressEscape(seen);
  });
  EXPECT_EQ(ContactUsDialog::showModal(), 0);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(seen.isNull());
}

TEST(ContactUsDialog, ClosingAShownDialogFreesIt) {
  // Made with new and held only by a QPointer, since the static_assert rules out deleting it by
  // hand; WA_DeleteOnClose makes close() schedule its deletion, and waitFor flushes DeferredDelete
  // until the pointer goes null.
  QPointer<ContactUsDialog> dialog = new ContactUsDialog;
  EXPECT_TRUE(dialog->testAttribute(Qt::WA_DeleteOnClose));
  dialog->show();
  dialog->close();
  ASSERT_TRUE(waitFor([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return dialog.isNull();
  }));
}

// Every text of the dialog is in the interface's language and shows whole:
// in English no caption or sub-caption shows Chinese characters, in Chinese
// the WeChat tile's caption does.
TEST(ContactUsDialog, TextsFollowTheLanguage) {
  // Builds a dialog under whichever catalogue is installed, activates its layout so label widths
  // are final, and checks that each label is at least as wide as its size hint, so no text is cut
  // off; close() then frees the dialog.
  auto texts = [] {
    QPointer<ContactUsDialog> dialog = new ContactUsDialog;
    dialog->layout()->activate();
    QStringList shown;
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
      shown << label->text();
      EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString();
    }
    dialog->close();
    return shown;
  };
  {
    ScopedCatalogue zh(true);
    EXPECT_TRUE(texts().contains(QString::fromUtf8("微信公众号")));
  }
  ScopedCatalogue en(false);
  const QStringList english = texts();
  EXPECT_TRUE(english.contains(QStringLiteral("Wechat Public")));
  for (const QString& text : english)
    for (const QChar c : text)
      EXPECT_FALSE(c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF) << text.toStdString();
}

// setContactInfo is static, so the saved values are put back as soon as the dialog is built; the
// checks rely on the dialog keeping what it read at construction.
TEST(ContactUsDialog, ConfiguredValuesAreEscapedAndOnlyKnownLinksAreLinks) {
  const ContactInfo saved = ContactUsDialog::contactInfo();
  ContactInfo info;
  info.website = "javascript:alert(1)";
  info.email = "a&b@example.com";
  info.phoneDigits = "+86 (20) 1234";
  info.phoneText = "<i>20 1234</i>";
  ContactUsDialog::setContactInfo(info);
  QPointer<ContactUsDialog> dialog = new ContactUsDialog;
  ContactUsDialog::setContactInfo(saved);

  QStringList richTexts;
  bool websiteShownPlain = false;
  for (QLabel* label : dialog->findChildren<QLabel*>()) {
    // Only rich-text labels render markup, so they are the ones checked for escaping; the website
    // must instead be a plain-text label.
    if (label->textFormat() == Qt::RichText) richTexts << label->text();
    if (label->text() == "javascript:alert(1)")
      websiteShownPlain = label->textFormat() == Qt::PlainText;
  }
  EXPECT_TRUE(websiteShownPlain);
  ASSERT_EQ(richTexts.size(), 2);  // e-mail and telephone
  for (const QString& text : richTexts) {
    EXPECT_FALSE(text.contains("<b>")) << text.toStdString();
    EXPECT_FALSE(text.contains("<i>")) << text.toStdString();
  }
  // The callto link keeps only the digits of phoneDigits: "+86 (20) 1234" becomes 86201234.
  EXPECT_TRUE(richTexts.join(' ').contains("href=\"callto:86201234\""));
  // phoneText appears as escaped text, so its <i> tags show as characters instead of italics.
  EXPECT_TRUE(richTexts.join(' ').contains("&lt;i&gt;20 1234&lt;/i&gt;"));
  // The & of the e-mail address is escaped to &amp; in the link's visible text.
  EXPECT_TRUE(richTexts.join(' ').contains(">a&amp;b@example.com</a>"));
  // close() frees the dialog because of WA_DeleteOnClose.
  dialog->close();
}
