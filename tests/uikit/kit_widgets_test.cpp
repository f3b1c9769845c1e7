/*
 * Checks the look and the basic interaction of the widget kit: colour conversion, the default
 * font, backdrop painting, the skinned button and the replaceable prompt handlers. The painting
 * test works on pixels in memory, and the button test sends synthetic mouse events and counts
 * signals. The prompt tests swap handlers that are shared beyond a single test, so each puts the
 * previous ones back before it ends.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QtTest/QTest>

#include "uikit/bridge/prompts.h"
#include "uikit/kit_style.h"
#include "uikit/skin_button.h"

namespace tivora::kit {
namespace {

TEST(KitColour, WindowsValuesSwapRedAndBlueAndKeepAlphaBelow255) {
  struct Case {
    unsigned windows;
    int alpha;
    QColor expected;
  };
  // Red sits in the lowest byte: 15346453 is 0xEA2B15, so red is 0x15 = 21, green 0x2B = 43 and
  // blue 0xEA = 234. An alpha of 255 comes out as 254; 128 and 0 pass through.
  const Case cases[] = {
      {0xFFFFFF, 255, QColor(255, 255, 255, 254)},
      {15346453, 255, QColor(21, 43, 234, 254)},
      {13643728, 128, QColor(208, 47, 208, 128)},
      {3672567, 0, QColor(247, 9, 56, 0)},
  };
  for (const Case& c : cases) EXPECT_EQ(fromWindowsColour(c.windows, c.alpha), c.expected) << c.windows;
}

TEST(KitFont, TwelvePixelsWithAFamilyThatHoldsChinese) {
  const QFont font = defaultFont();
  EXPECT_EQ(font.pixelSize(), 12);
  // These are the families the font asks for, not the one the system finally picks.
  const QStringList families = font.families();
  const bool simsun = families.contains(QStringLiteral("宋体")) || families.contains(QStringLiteral("SimSun"));
  EXPECT_TRUE(simsun || families.contains(QStringLiteral("WenQuanYi Micro Hei"))) << families.join(',').toStdString();
}

TEST(KitBackdrop, IsPaintedAtTheDevicePixelRatio) {
  const QSize size(300, 200);
  QImage sharp(size * 2, QImage::Format_ARGB32_Premultiplied);
  // Set before painting, so the painter's 300 x 200 logical units cover all 600 x 400 pixels.
  sharp.setDevicePixelRatio(2);
  {
    QPainter p(&sharp);
    paintBackdrop(p, QRect(QPoint(0, 0), size));
  }
  // A picture made at 1:1 and enlarged has one colour in every 2x2 block;
  // one painted at the ratio has detail inside the blocks.
  int detailed = 0;
  for (int y = 0; y + 1 < sharp.height(); y += 2) {
    for (int x = 0; x + 1 < sharp.width(); x += 2) {
      const QRgb a = sharp.pixel(x, y);
      if (sharp.pixel(x + 1, y) != a || sharp.pixel(x, y + 1) != a || sharp.pixel(x + 1, y + 1) != a) ++detailed;
    }
  }
  // There are 300 x 200 = 60000 blocks; over 1000 with mixed colours rules out a plain
  // enlargement.
  EXPECT_GT(detailed, 1000);
  const QPixmap picture = backdropPicture(size, 2);
  // A pixmap's size counts device pixels, so 600 x 400 here.
  EXPECT_EQ(picture.size(), size * 2);
  EXPECT_EQ(picture.devicePixelRatio(), 2.0);
}

TEST(SkinButton, ReactsToTheLeftButtonGoingDownNotToAClick) {
  QWidget host;
  // Declared after host so that it is destroyed first; a parent destroyed earlier would try to
  // delete this stack object.
  SkinButton button(QStringLiteral("导入/导出"), &host);
  button.setGeometry(12, 33, 70, 30);
  QSignalSpy spy(&button, &SkinButton::leftButtonDown);
  QTest::mousePress(&button, Qt::LeftButton);
  // Must stop the test on failure, since the next line reads the first recorded signal.
  ASSERT_EQ(spy.count(), 1);
  EXPECT_EQ(spy.at(0).at(0).value<SkinButton*>(), &button);
  QTest::mouseRelease(&button, Qt::LeftButton);
  QTest::mousePress(&button, Qt::RightButton);
  // Still one: neither the release nor the right button added a signal.
  EXPECT_EQ(spy.count(), 1);
  EXPECT_EQ(button.caption(), QStringLiteral("导入/导出"));
}

TEST(Prompts, WithNoHandlerMessagesAreDroppedAndQuestionsAnsweredNo) {
  const PromptHandlers previous = installPromptHandlers({});
  showMessage("x");
  EXPECT_FALSE(askOkCancel("x"));
  EXPECT_FALSE(askText(TextInputRequest{}).has_value());
  installPromptHandlers(previous);
}

TEST(Prompts, InstalledHandlersAnswerInsteadOfTheUser) {
  std::vector<std::pair<std::string, MessageButtons>> asked;
  PromptHandlers handlers;
  // Serves both showMessage and askOkCancel; the buttons argument tells them apart.
  handlers.message = [&](const std::string& text, MessageButtons buttons) {
    asked.emplace_back(text, buttons);
    return true;
  };
  handlers.textInput = [](const TextInputRequest& r) { return std::optional<std::string>(r.title + "!"); };
  const PromptHandlers previous = installPromptHandlers(handlers);
  showMessage("a");
  EXPECT_TRUE(askOkCancel("b"));
  EXPECT_EQ(askText(TextInputRequest{"t", "", "", ""}), std::optional<std::string>("t!"));
  // Restored before the ASSERT, which may leave the test early: the handler refers to the local
  // vector and must not outlive it.
  installPromptHandlers(previous);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0], std::make_pair(std::string("a"), MessageButtons::Ok));
  EXPECT_EQ(asked[1], std::make_pair(std::string("b"), MessageButtons::OkCancel));
}

}  // namespace
}  // namespace tivora::kit
