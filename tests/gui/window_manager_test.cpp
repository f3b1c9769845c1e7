// The main window under a window manager (run by with_openbox.sh on an Xvfb
// of its own): the caption's button and a double click on the caption
// maximise it and give it back its size, the grid grows with it, and the
// state is kept for the next start.
#include <gtest/gtest.h>

#include <QScreen>
#include <QtTest/QTest>

#include "app_fixture.h"
#include "uikit/skin_button.h"
#include "uikit/status_line_widget.h"

namespace tivora::testing {
namespace {

class UnderWindowManager : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
  }

  void startShown() {
    ASSERT_EQ(start(), StartupResult::Ready);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    settle();
  }

  QRect screenArea() const { return window_->screen()->availableGeometry(); }

  // Until the window manager has done what was asked and the window has
  // laid itself out for it.
  bool waitForSize(QSize size) {
    const bool reached = QTest::qWaitFor([&] { return window_->size() == size; }, 10000);
    settle();
    return reached;
  }

  void clickMaximiseButton() {
    QTest::mouseClick(window_->maximiseButton(), Qt::LeftButton);
  }

  void expectGridFills(QSize size) {
    EXPECT_EQ(window_->grid()->geometry(), QRect(10, 66, size.width() - 21, size.height() - 92));
    EXPECT_EQ(window_->statusLine()->geometry().bottom(), size.height() - 4);
    EXPECT_EQ(window_->statusLine()->width(), size.width() - 21);
  }
};

TEST_F(UnderWindowManager, TheCaptionButtonMaximisesTheWindowAndGivesItsSizeBack) {
  startShown();
  ASSERT_EQ(window_->size(), QSize(774, 589));
  clickMaximiseButton();
  ASSERT_TRUE(waitForSize(screenArea().size())) << window_->size().width() << "x" << window_->size().height();
  EXPECT_TRUE(window_->isMaximized());
  expectGridFills(screenArea().size());
  EXPECT_EQ(window_->maximiseButton()->look(), kit::SkinButton::Look::CaptionRestore);
  EXPECT_EQ(window_->maximiseButton()->geometry().right(), screenArea().width() - 35);

  clickMaximiseButton();
  ASSERT_TRUE(waitForSize(QSize(774, 589)));
  EXPECT_FALSE(window_->isMaximized());
  expectGridFills(QSize(774, 589));
  EXPECT_EQ(window_->statusLine()->geometry(), QRect(10, 561, 753, 25));
  EXPECT_EQ(window_->maximiseButton()->look(), kit::SkinButton::Look::CaptionMaximise);
}

TEST_F(UnderWindowManager, ADoubleClickOnTheCaptionMaximisesToo) {
  startShown();
  QTest::mouseClick(window_.get(), Qt::LeftButton, Qt::NoModifier, QPoint(300, 12));
  QTest::mouseDClick(window_.get(), Qt::LeftButton, Qt::NoModifier, QPoint(300, 12));
  ASSERT_TRUE(waitForSize(screenArea().size()));
  QTest::mouseClick(window_.get(), Qt::LeftButton, Qt::NoModifier, QPoint(300, 12));
  QTest::mouseDClick(window_.get(), Qt::LeftButton, Qt::NoModifier, QPoint(300, 12));
  EXPECT_TRUE(waitForSize(QSize(774, 589)));
}

TEST_F(UnderWindowManager, AMaximisedWindowStartsMaximisedAndKeepsItsNormalSize) {
  startShown();
  window_->resize(900, 640);
  ASSERT_TRUE(waitForSize(QSize(900, 640)));
  clickMaximiseButton();
  ASSERT_TRUE(waitForSize(screenArea().size()));
  window_.reset();
  onMainWindowDestroying();
  context_ = std::make_unique<AppContext>();
  startShown();
  ASSERT_TRUE(waitForSize(screenArea().size()));
  EXPECT_TRUE(window_->isMaximized());
  expectGridFills(screenArea().size());
  clickMaximiseButton();
  EXPECT_TRUE(waitForSize(QSize(900, 640)));
}

}  // namespace
}  // namespace tivora::testing
