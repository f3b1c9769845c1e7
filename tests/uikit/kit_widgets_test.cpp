#include <gtest/gtest.h>

#include <QApplication>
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
  const QStringList families = font.families();
  const bool simsun = families.contains(QStringLiteral("宋体")) || families.contains(QStringLiteral("SimSun"));
  EXPECT_TRUE(simsun || families.contains(QStringLiteral("WenQuanYi Micro Hei"))) << families.join(',').toStdString();
}

TEST(SkinButton, ReactsToTheLeftButtonGoingDownNotToAClick) {
  QWidget host;
  SkinButton button(QStringLiteral("导入/导出"), &host);
  button.setGeometry(12, 33, 70, 30);
  QSignalSpy spy(&button, &SkinButton::leftButtonDown);
  QTest::mousePress(&button, Qt::LeftButton);
  ASSERT_EQ(spy.count(), 1);
  EXPECT_EQ(spy.at(0).at(0).value<SkinButton*>(), &button);
  QTest::mouseRelease(&button, Qt::LeftButton);
  QTest::mousePress(&button, Qt::RightButton);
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
  handlers.message = [&](const std::string& text, MessageButtons buttons) {
    asked.emplace_back(text, buttons);
    return true;
  };
  handlers.textInput = [](const TextInputRequest& r) { return std::optional<std::string>(r.title + "!"); };
  const PromptHandlers previous = installPromptHandlers(handlers);
  showMessage("a");
  EXPECT_TRUE(askOkCancel("b"));
  EXPECT_EQ(askText(TextInputRequest{"t", "", "", ""}), std::optional<std::string>("t!"));
  installPromptHandlers(previous);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0], std::make_pair(std::string("a"), MessageButtons::Ok));
  EXPECT_EQ(asked[1], std::make_pair(std::string("b"), MessageButtons::OkCancel));
}

}  // namespace
}  // namespace tivora::kit
